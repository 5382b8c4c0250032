#pragma once
// Where the tests that run the built programs find them, and the source tree. The build passes
// each path relative to the test program's own folder (TUNEDECK_CLI_PATH and the like expand to
// a call of this), so the same object file serves a build tree in any folder; ccache then reuses
// it for a second clone. Made absolute here, from /proc/self/exe.
namespace tunedeck::test {

// `relative`: a path from the folder of the running test program. The result lives as long as
// the process. Take it before a fork: the child must not allocate.
const char* PathFromTestProgram(const char* relative);

}  // namespace tunedeck::test
