// Runs the signing program for end-to-end tests and benchmarks: a private prefix
// with the program, its data and our live-scan library, or the program as the
// build's install lays it out; a private runtime and state folder, child
// processes ended when their owners go, and plain GET requests on 127.0.0.1.
// Each sandbox serves on a port the kernel handed it and that it keeps
// reserved (bound, not listening) while it lives: no other sandbox gets it,
// and no outgoing connection takes it as its local port.
#ifndef QZ_SIGNING_APP_TESTS_PROGRAM_HARNESS_H_
#define QZ_SIGNING_APP_TESTS_PROGRAM_HARNESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qz::app {

// A NULL-terminated array of pointers into `strings`, for exec-style calls;
// valid while `strings` is.
std::vector<char*> CStringArray(const std::vector<std::string>& strings);

// A child process, ended with SIGTERM (and reaped) when the object goes.
// A quiet child's standard error goes to /dev/null; with an `output` file its
// standard output and error go there.
class Child {
 public:
  Child(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
        bool quiet = false, const std::string& output = {});
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  void Stop();
  // Waits up to `timeout` for the child to end on its own; its wait status
  // goes to `status` when given.
  bool WaitExit(std::chrono::milliseconds timeout, int* status = nullptr);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// One GET on 127.0.0.1:`port`, sent from `origin` when it is not empty; the
// reply body, or empty when nothing answers.
std::string Get(uint16_t port, const std::string& target, const std::string& origin = {});
// One POST of a form-encoded `body`; the reply body, or empty.
std::string PostForm(uint16_t port, const std::string& target, const std::string& body);
// One POST of a JSON `body`; the reply body, or empty.
std::string PostJson(uint16_t port, const std::string& target, const std::string& body);

// The value of "key":"..." in a flat JSON reply.
std::string JsonField(const std::string& json, const std::string& key);

// A private place to run the program: its home, runtime and state folders
// under a temporary folder, removed when the object goes. `pad_socket` is
// where the virtual tablet listens.
class ProgramSandbox {
 public:
  // Runs the program the build made, from a private prefix in the folder
  // with its data and our fake live-scan library.
  explicit ProgramSandbox(const std::string& name);
  // Runs `program` where it is installed, with the libraries and data of
  // its install.
  ProgramSandbox(const std::string& name, std::filesystem::path program);
  ~ProgramSandbox();
  ProgramSandbox(const ProgramSandbox&) = delete;
  ProgramSandbox& operator=(const ProgramSandbox&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& program() const { return program_; }
  std::string pad_socket() const { return (dir_ / "pad.sock").string(); }
  // The port the program serves on; StartServing may move it.
  uint16_t port() const { return port_; }
  // The environment for the program and the vtablet player (product 5A31).
  const std::vector<std::string>& env() const { return env_; }
  // Sets "NAME=value" in that environment, in place of any value it had.
  void SetVariable(const std::string& assignment);

  // Installs the real capture chain in the private prefix in place of our
  // fake live-scan library:
  // libID_FprCap.so over libLumFPScanAPI.so with the virtual scanner that
  // hands out the images of `images`, and libLumImageTool.so. Call before
  // starting the program.
  void UseVirtualScanner(const std::filesystem::path& images);

  // Lists the origins the program lets use its HTTP interface (the
  // "allowed-origins" file in the user's configuration folder); the sandbox's
  // own requests then come from the first. Call before starting the program.
  void AllowOrigins(const std::vector<std::string>& origins);
  // Writes that file as `text`; the sandbox's own requests then come from `origin`.
  void WriteAllowList(const std::string& text, const std::string& origin);
  std::filesystem::path allow_list() const { return dir_ / ".config" / "QZTabletSign" / "allowed-origins"; }

  Child StartProgram() const;
  // Starts the program with `args` and waits until it serves; a start that
  // could not listen (another program took the port) is ended and made again
  // on a new port, a few times. Its standard output and error go to `output`,
  // else to a file in the sandbox that is copied to standard error when the
  // program does not serve.
  std::unique_ptr<Child> StartServing(const std::vector<std::string>& args = {}, const std::string& output = {});
  // True once the program answers over HTTP (waits up to 30 s).
  bool WaitServing() const;

 private:
  // Reserves a new port the kernel reports free and hands it to the program.
  void ReservePort();

  std::filesystem::path dir_;
  std::filesystem::path program_;
  int port_holder_ = -1;
  uint16_t port_ = 0;
  std::vector<std::string> env_;
  std::string origin_;  // where the sandbox's own requests come from
};

// Installs this build tree as a packager does: `cmake --install` with
// `prefix` into the folder `destdir` (DESTDIR), from the tree's own install
// rules (packaging/CMakeLists.txt), building nothing. True when it succeeded;
// `output` gets what it said.
bool InstallBuildTree(const std::filesystem::path& destdir, const std::string& prefix, std::string* output);

// CPU time (user + system) the process `pid` has used so far.
std::chrono::microseconds CpuTimeOf(pid_t pid);

}  // namespace qz::app

#endif  // QZ_SIGNING_APP_TESTS_PROGRAM_HARNESS_H_
