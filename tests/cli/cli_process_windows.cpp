// Windows' way of running the program as a script does: CreateProcessW with
// three pipes, the only handles it inherits, and a command line that
// CommandLineToArgvW splits back into the arguments given.
#include "tests/cli/cli_process.hpp"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace orlavent::testing {
namespace {

static_assert(std::is_same_v<ProcessId, DWORD>);

[[noreturn]] void Failed(const std::string& call) {
  throw std::runtime_error(call + " failed with Windows error " + std::to_string(::GetLastError()));
}

// A handle closed when this goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    Reset();
    handle_ = std::exchange(other.handle_, nullptr);
    return *this;
  }
  HANDLE get() const { return handle_; }
  void Reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::wstring Wide(std::string_view text, UINT code_page) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  return wide;
}

// A character the code page cannot hold becomes one "?", as the program
// writes it, never a look-alike (nor two for a surrogate pair).
std::string Narrow(std::wstring_view utf16, UINT code_page) {
  std::wstring text(utf16);
  if (code_page != CP_UTF8) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (IS_HIGH_SURROGATE(text[i]) && IS_LOW_SURROGATE(text[i + 1])) text.replace(i, 2, 1, L'\uFFFD');
    }
  }
  if (text.empty()) return {};
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(code_page, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, flags, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string Recoded(std::string_view text, UINT from, UINT to) { return Narrow(Wide(text, from), to); }

// One argument as CommandLineToArgvW reads it back: quoted when empty or
// when it holds a blank or a quote; a quote escaped, and the backslashes
// before a quote (the closing one included) doubled, since only there do
// they escape.
void AppendQuoted(std::wstring& line, std::wstring_view argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// The test's variables on top of a clean environment, less what Windows
// needs to start a program and load its DLLs (the folders of the DLLs are on
// PATH), sorted by name as Windows keeps an environment block.
std::wstring EnvironmentBlock(const std::vector<std::string>& variables) {
  std::vector<std::wstring> entries;
  for (const wchar_t* name : {L"PATH", L"SYSTEMROOT", L"WINDIR", L"TEMP", L"TMP"}) {
    const DWORD length = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (length == 0) continue;
    std::wstring value(length, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), length));
    entries.push_back(std::wstring(name) + L"=" + value);
  }
  entries.push_back(L"TZ=UTC");
  const auto name_of = [](std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); };
  const auto same_name = [&](std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(name_of(a).data(), static_cast<int>(name_of(a).size()), name_of(b).data(),
                                  static_cast<int>(name_of(b).size()), TRUE) == CSTR_EQUAL;
  };
  for (const std::string& variable : variables) {
    const std::wstring entry = Wide(variable, CP_UTF8);
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(e, entry); });
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [&](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(name_of(a).data(), static_cast<int>(name_of(a).size()), name_of(b).data(),
                                  static_cast<int>(name_of(b).size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

// Both ends not inherited; the child's end is made inheritable as it starts.
void Pipe(Handle& read_end, Handle& write_end) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, 0)) Failed("CreatePipe");
  read_end = Handle(read);
  write_end = Handle(write);
}

// An existing file, as a shell's redirection opens it for the program.
Handle OpenForChild(const std::string& path, DWORD access) {
  Handle file(::CreateFileW(Wide(path, CP_UTF8).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == nullptr) Failed("CreateFileW " + path);
  return file;
}

// Everything that arrives until every writer has gone. A zero-byte write
// arrives as a zero-byte read, which is no end.
std::string ReadAll(HANDLE pipe) {
  std::string text;
  char chunk[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, chunk, sizeof chunk, &n, nullptr)) text.append(chunk, n);
  return text;
}

// Terminated and waited for if the run ends early.
class Child {
 public:
  explicit Child(HANDLE process) : process_(process) {}
  ~Child() {
    if (running_) {
      ::TerminateProcess(process_.get(), 1);
      ::WaitForSingleObject(process_.get(), INFINITE);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Ends it if it is still running, so that its pipes end.
  void End() {
    if (running_ && ::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) ::TerminateProcess(process_.get(), 1);
  }

  // Its exit code, and in `peak_kib` its peak working set; false if it had
  // not ended by `limit`, when it is ended.
  bool Wait(std::chrono::milliseconds limit, int& status, long& peak_kib) {
    const bool ended = ::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
    if (!ended) {
      ::TerminateProcess(process_.get(), 1);
      ::WaitForSingleObject(process_.get(), INFINITE);
    }
    running_ = false;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    status = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS counters{};
    peak_kib = ::GetProcessMemoryInfo(process_.get(), &counters, sizeof counters)
                   ? static_cast<long>(counters.PeakWorkingSetSize / 1024)
                   : 0;
    return ended;
  }

 private:
  Handle process_;
  bool running_ = true;
};

// Starts `run.program` with these three handles as its standard input,
// output (none if null) and error, returning the process's handle and id.
PROCESS_INFORMATION Start(const CliRun& run, HANDLE input, HANDLE output, HANDLE error) {
  const std::wstring program = Wide(run.program, CP_UTF8);
  std::wstring command_line;
  AppendQuoted(command_line, program);
  for (const std::string& argument : run.arguments) AppendQuoted(command_line, Wide(argument, CP_UTF8));
  std::wstring environment = EnvironmentBlock(run.environment);

  // Only these handles go to the child: any other handle this process may
  // have made inheritable (a test server's sockets are, by default) stays
  // here, or a connection would outlive its server's close.
  std::vector<HANDLE> inherited{input, error};
  if (output != nullptr && output != error) inherited.push_back(output);
  for (const HANDLE handle : inherited) {
    if (!::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) Failed("SetHandleInformation");
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes_memory(size);
  const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_memory.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) Failed("InitializeProcThreadAttributeList");
  const std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, decltype(&::DeleteProcThreadAttributeList)>
      attributes_owner(attributes, &::DeleteProcThreadAttributeList);
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    Failed("UpdateProcThreadAttribute");
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  // No console: its standard handles are these, as in a script's pipeline.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS,
                        environment.data(), nullptr, &startup.StartupInfo, &process)) {
    Failed("CreateProcessW " + run.program);
  }
  ::CloseHandle(process.hThread);
  return process;
}

}  // namespace

CliOutcome RunCli(const CliRun& run) {
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  if (run.input_file.empty()) {
    Pipe(in_read, in_write);
  } else {
    in_read = OpenForChild(run.input_file, GENERIC_READ);
  }
  if (run.output_file.empty() || run.output_file == "unread") {
    Pipe(out_read, out_write);
  } else if (run.output_file != "closed") {
    out_write = OpenForChild(run.output_file, GENERIC_WRITE);
  }
  Pipe(err_read, err_write);

  const auto started = std::chrono::steady_clock::now();
  const PROCESS_INFORMATION process = Start(run, in_read.get(), out_write.get(), err_write.get());
  Child child(process.hProcess);
  in_read.Reset();
  out_write.Reset();
  err_write.Reset();
  if (run.output_file == "unread") out_read.Reset();

  CliOutcome outcome;
  {
    // Its input may be larger than a pipe holds while it writes output: a
    // thread for each. Whatever happens here, the program has ended before
    // they are joined, which ends its pipes and so the threads.
    std::jthread out_reader, err_reader, writer;
    struct EndedBeforeTheJoins {
      Child& child;
      ~EndedBeforeTheJoins() { child.End(); }
    } ended_first{child};
    if (out_read.get() != nullptr) out_reader = std::jthread([&] { outcome.out = ReadAll(out_read.get()); });
    err_reader = std::jthread([&] { outcome.err = ReadAll(err_read.get()); });
    if (run.before_input) run.before_input(process.dwProcessId);
    if (run.input.empty()) {
      in_write.Reset();
    } else {
      writer = std::jthread([&, input = run.bytes_as_they_are ? run.input : Recoded(run.input, CP_UTF8, CP_ACP)] {
        std::string_view left = input;
        DWORD n = 0;
        while (!left.empty() &&
               ::WriteFile(in_write.get(), left.data(), static_cast<DWORD>(std::min<std::size_t>(left.size(), 1 << 16)),
                           &n, nullptr)) {
          left.remove_prefix(n);
        }
        in_write.Reset();
      });
    }
    if (!child.Wait(std::chrono::seconds(60), outcome.status, outcome.peak_kib)) {
      throw std::runtime_error(run.program + " did not end within 60 s");
    }
  }  // the threads end as the pipes do, with the program
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!run.bytes_as_they_are) {
    outcome.out = Recoded(outcome.out, CP_ACP, CP_UTF8);
    outcome.err = Recoded(outcome.err, CP_ACP, CP_UTF8);
  }
  return outcome;
}

std::string AsAPipeCarriesIt(const std::string& utf8) { return Recoded(AsAFileHoldsIt(utf8), CP_ACP, CP_UTF8); }
std::string AsAFileHoldsIt(const std::string& utf8) { return Recoded(utf8, CP_UTF8, CP_ACP); }

struct RunningProgram::State {
  Handle process;
  Handle output;  // the read end of its standard output and error
  bool bytes_as_they_are = false;
  mutable std::mutex mutex;
  mutable std::condition_variable announced;
  std::string received;
  bool ended = false;
  int code = -1;  // its exit code, once ended
  std::jthread reader;

  std::string Shown() const { return bytes_as_they_are ? received : Recoded(received, CP_ACP, CP_UTF8); }
};

RunningProgram::RunningProgram(const CliRun& run) : state_(std::make_unique<State>()) {
  Handle in_read, in_write, out_write;
  Pipe(in_read, in_write);
  Pipe(state_->output, out_write);
  const PROCESS_INFORMATION process = Start(run, in_read.get(), out_write.get(), out_write.get());
  state_->process = Handle(process.hProcess);
  state_->bytes_as_they_are = run.bytes_as_they_are;
  state_->reader = std::jthread([state = state_.get()] {
    char chunk[4096];
    DWORD n = 0;
    while (::ReadFile(state->output.get(), chunk, sizeof chunk, &n, nullptr)) {
      const std::lock_guard lock(state->mutex);
      state->received.append(chunk, n);
      state->announced.notify_all();
    }
    const std::lock_guard lock(state->mutex);
    state->ended = true;
    state->announced.notify_all();
  });
}

RunningProgram::~RunningProgram() { End(); }

std::string RunningProgram::output() const {
  const std::lock_guard lock(state_->mutex);
  return state_->Shown();
}

bool RunningProgram::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  state_->announced.wait_for(lock, limit, [&] { return state_->ended || state_->Shown().find(text) != std::string::npos; });
  return state_->Shown().find(text) != std::string::npos;
}

int RunningProgram::End() {
  if (state_->process.get() != nullptr) {
    if (::WaitForSingleObject(state_->process.get(), 0) != WAIT_OBJECT_0) ::TerminateProcess(state_->process.get(), 1);
    ::WaitForSingleObject(state_->process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(state_->process.get(), &code);
    state_->code = static_cast<int>(code);
    state_->process.Reset();
    if (state_->reader.joinable()) state_->reader.join();
  }
  return state_->code;
}

}  // namespace orlavent::testing
