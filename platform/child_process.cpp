/*
 * Starts a child with posix_spawn and turns its end into a signalled process object. SpawnProcess
 * splits the command line, converts the texts to UTF-8, spawns, registers an Object under the
 * shared Lock, then starts a detached thread running Reap. That thread blocks in waitpid and marks
 * the object ended. It holds its own reference, so the handle may be closed while the child still
 * runs.
 */
#include "platform/child_process.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/path.h"
#include "platform/text.h"
#include "platform/waitable_object.h"

extern char** environ;

namespace platform {

using namespace detail;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A Windows-style path (drive letter or backslash) is mapped; any other
// text is taken as a native path or name.
bool NativePath(const char* ansi, std::string* native) {
  // Setting bit 0x20 lowers ASCII letters, so "C:" and "c:" both count as drives. An empty text
  // fails the letter test, so ansi[1] is not read.
  bool windows = strchr(ansi, '\\') ||
                 (((ansi[0] | 0x20) >= 'a' && (ansi[0] | 0x20) <= 'z') && ansi[1] == ':');
  if (windows) return MapPath(ansi, native);
  *native = AnsiToUtf8(ansi);
  return !native->empty();
}

void Reap(Object* process, pid_t pid) {
  int status = 0;
  pid_t r;
  // A signal handled by this thread can interrupt the wait; without the retry the child would stay
  // uncollected.
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  uint32_t code = 0xFFFFFFFFu;
  if (r == pid) {
    // Only the low 8 bits of an exit status arrive, so exit(256) reads as 0. A child ended by
    // SIGKILL (9) gives 137.
    if (WIFEXITED(status))
      code = static_cast<uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      code = 128u + static_cast<uint32_t>(WTERMSIG(status));
  }
  std::lock_guard<std::mutex> lock(Lock());
  // Marking comes first: this reference may be the last one left.
  MarkEnded(process, code);
  ReleaseRef(process);
}

}  // namespace

std::vector<std::string> SplitCommandLine(const char* commandLine) {
  std::vector<std::string> args;
  if (!commandLine) return args;
  const char* p = commandLine;
  while (IsBlank(*p)) ++p;
  if (!*p) return args;
  // The program name: no escapes.
  std::string program;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') program += *p++;
    if (*p == '"') ++p;
  } else {
    while (*p && !IsBlank(*p)) program += *p++;
  }
  args.push_back(program);
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') ++n, ++p;
        if (*p == '"') {
          // Three backslashes and a quote give one backslash and a literal quote. With two, one
          // backslash is added and the quote stays for the next pass, which toggles quoting.
          arg.append(n / 2, '\\');
          if (n % 2) arg += *p++;
        } else {
          arg.append(n, '\\');
        }
      } else if (*p == '"') {
        // Quoting stays on after the pair, so "a""b" is the single argument a"b.
        if (quoted && p[1] == '"') {
          arg += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        arg += *p++;
      }
    }
    // Reached even when nothing was appended, so a lone "" passes an empty argument.
    args.push_back(arg);
  }
  return args;
}

bool SpawnProcess(const char* application, const char* commandLine, const char* environment,
                  const char* currentDirectory, Handle* process, uint32_t* processId) {
  if (application && !*application) application = nullptr;
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty()) {
    if (!application) return false;
    args.push_back(application);
  }
  std::string program;
  // Must precede the loop below, since NativePath takes the unconverted text and args[0] would
  // otherwise be converted twice.
  if (!NativePath(application ? application : args[0].c_str(), &program)) return false;
  for (std::string& a : args) a = AnsiToUtf8(a.c_str());

  std::vector<std::string> env;
  if (environment)
    for (const char* e = environment; *e; e += strlen(e) + 1) env.push_back(AnsiToUtf8(e));

  // These point into the strings of args and env, which must not change until the spawn returns.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string directory;
  if (currentDirectory && *currentDirectory) {
    if (!NativePath(currentDirectory, &directory) ||
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return false;
    }
  }
  pid_t pid;
  char** childEnv = environment ? envp.data() : environ;
  int error = program.find('/') != std::string::npos
                  ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), childEnv)
                  : posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), childEnv);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;

  auto* object = new Object(ObjectKind::Process);
  object->id = static_cast<uint32_t>(pid);
  Handle handle;
  {
    std::lock_guard<std::mutex> lock(Lock());
    handle = AddHandle(object);
    // Taken before the thread starts, so the object outlives a CloseHandle made at once, as below
    // when the caller wants no handle.
    AddRef(object);  // the reaper's reference
  }
  std::thread(Reap, object, pid).detach();
  if (process)
    *process = handle;
  else
    CloseHandle(handle);
  if (processId) *processId = static_cast<uint32_t>(pid);
  return true;
}

}  // namespace platform
