// The application shell: environment, configuration and the command tree.
#pragma once

namespace quelmar::cmd {

// Runs the command named on the command line; returns the exit status.
int RunApplication(int argc, char** argv);

}  // namespace quelmar::cmd
