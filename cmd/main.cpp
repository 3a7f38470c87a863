// quelmar: the back office executable. Every run passes through the shell.
#include "cmd/app.h"

int main(int argc, char** argv) { return quelmar::cmd::RunApplication(argc, argv); }
