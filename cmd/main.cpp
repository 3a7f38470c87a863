// quelmar: the back office executable. Every run passes through the shell.
#include "cmd/app.h"
#include "internal/core/heap.h"

int main(int argc, char** argv) {
  quelmar::RestartWithoutThreadCaches(argv);
  return quelmar::cmd::RunApplication(argc, argv);
}
