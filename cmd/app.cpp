#include "cmd/app.h"

namespace quelmar::cmd {

int RunApplication(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}

}  // namespace quelmar::cmd
