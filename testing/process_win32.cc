/*
 * Gives tests on Windows their scratch folders and runs programs in them. run_program quotes its
 * arguments and passes them to run_typed, which opens two log files, starts the program through
 * start_typed, waits in wait_for and reads the logs back. start_program joins the same path at
 * start_typed, for callers that bring their own output handles and wait themselves. Texts are
 * UTF-8 on the tests' side and UTF-16 towards the system.
 */
#include "testing/process_win32.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>

namespace testing_support {
namespace {

// `path` in the form that lifts the limit of 260 characters, for the folders that tests make
// deep on purpose.
std::wstring long_form(const std::wstring& path) {
  // A path that begins with two backslashes, a prefixed one among them, is taken as it stands. The
  // prefix also switches off the system's tidying of paths, so `path` must be absolute and use
  // backslashes: C:\t\a becomes \\?\C:\t\a.
  if (path.rfind(L"\\\\", 0) == 0) return path;
  return L"\\\\?\\" + path;
}

// Removes `path`, a file or a folder with everything in it.
void remove_all(const std::wstring& path) {
  const std::wstring at = long_form(path);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A read-only file cannot be deleted, so the attributes go first; the kind of entry was read
  // before that.
  SetFileAttributesW(at.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(at.c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  const HANDLE h = FindFirstFileW((at + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Following "." or ".." would recurse without end or climb out of the folder. The path goes
      // down without its prefix, which the next call adds again.
      if (name != L"." && name != L"..") remove_all(path + L"\\" + name);
    } while (FindNextFileW(h, &found));
    // The search holds the folder open, so it ends before the folder is removed.
    FindClose(h);
  }
  RemoveDirectoryW(at.c_str());
}

// `argument` quoted so that the C runtime and CommandLineToArgvW give it back unchanged.
std::wstring quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

}  // namespace

std::wstring wide(const std::string& text) {
  // UTF-16 needs no more units than UTF-8 has bytes, so one call is enough and the text is then
  // cut to its real length. An empty text or a failed call gives 0 and so an empty result.
  std::wstring w(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    w.data(), static_cast<int>(w.size()));
  w.resize(static_cast<std::size_t>(std::max(n, 0)));
  return w;
}

std::string utf8(const std::wstring& text) {
  // One UTF-16 unit takes at most three bytes, and a surrogate pair takes four for its two units.
  std::string s(text.size() * 3, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    s.data(), static_cast<int>(s.size()), nullptr, nullptr);
  s.resize(static_cast<std::size_t>(std::max(n, 0)));
  return s;
}

std::wstring this_folder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring p(path, n);
  // The final separator stays, so that a file name can be appended directly.
  return p.substr(0, p.find_last_of(L"\\/") + 1);
}

win32_folder::win32_folder() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // The process id keeps test processes that run side by side apart, and the counter the folders
  // within one process.
  static int next = 0;
  path_ = std::wstring(temp) + L"klz Umsätze Продажи " + std::to_wstring(GetCurrentProcessId()) +
          L"-" + std::to_wstring(next++);
  if (!CreateDirectoryW(path_.c_str(), nullptr)) ADD_FAILURE() << "cannot make the folder";
}

win32_folder::~win32_folder() {
  remove_all(path_);
}

void win32_folder::write(const std::string& name, const std::string& bytes) const {
  const HANDLE h = CreateFileW(long_form(file(name)).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  // A short write counts as a failure too, so that no test goes on unwarned with half a file.
  if (h == INVALID_HANDLE_VALUE ||
      !WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
      done != bytes.size()) {
    ADD_FAILURE() << "cannot write " << name;
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

std::string win32_folder::read(const std::string& name) const {
  return read_file(long_form(file(name)));
}

std::string win32_folder::read_file(const std::wstring& path) {
  const HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  // A file that cannot be opened gives an empty text, just as an empty file does. Others may share
  // it for reading alone, so the open also fails while some handle can still write to it.
  while (h != INVALID_HANDLE_VALUE && ReadFile(h, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    all.append(buffer, got);
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return all;
}

void win32_folder::make_folder(const std::string& name) const {
  if (!CreateDirectoryW(long_form(file(name)).c_str(), nullptr)) {
    ADD_FAILURE() << "cannot make the folder " << name;
  }
}

std::vector<std::string> win32_folder::list(const std::string& sub) const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const std::wstring dir = sub.empty() ? path_ : file(sub);
  const HANDLE h = FindFirstFileW((long_form(dir) + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(utf8(name));
  } while (FindNextFileW(h, &found));
  FindClose(h);
  // The order in which a search finds names depends on the file system; sorted lists can be
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

bool keeps_attributes(const win32_folder& folder, DWORD attributes) {
  const std::wstring probe = folder.file("probe");
  const HANDLE h =
      CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  const DWORD kept = GetFileAttributesW(probe.c_str());
  // A read-only probe could not be deleted otherwise. Its attributes were read just before, and if
  // the file was never made they are invalid and the answer is false.
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(probe.c_str());
  return kept != INVALID_FILE_ATTRIBUTES && (kept & attributes) == attributes;
}

std::string deny_new_files(const win32_folder& folder) {
  const std::wstring& path = folder.path();
  PACL old = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // `old` points into `sd` and is not freed by itself; `sd` must live until the new list has been
  // made from it.
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old, nullptr, &sd) != ERROR_SUCCESS) {
    return "cannot change the folder's access rights";
  }
  EXPLICIT_ACCESS_W deny{};
  deny.grfAccessPermissions = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
  deny.grfAccessMode = DENY_ACCESS;
  deny.grfInheritance = NO_INHERITANCE;
  // The trustee keeps a pointer to this name, so the array must outlive SetEntriesInAclW.
  wchar_t everyone[] = L"EVERYONE";
  BuildTrusteeWithNameW(&deny.Trustee, everyone);
  PACL acl = nullptr;
  const bool done = SetEntriesInAclW(1, &deny, old, &acl) == ERROR_SUCCESS &&
                    SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                          nullptr) == ERROR_SUCCESS;
  // `acl` is still null when the list could not be built, which LocalFree accepts.
  LocalFree(acl);
  LocalFree(sd);
  if (!done) return "cannot change the folder's access rights";
  // Setting the rights does not prove that they are obeyed, so a file is tried. An empty result
  // means that the denial works; any other text says why it does not.
  const std::wstring probe = folder.file("probe");
  const HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  CloseHandle(h);
  DeleteFileW(probe.c_str());
  return "this system makes files in a folder whose access rights deny it";
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool output_pipe(HANDLE& read_end, HANDLE& write_end) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (CreatePipe(&read_end, &write_end, &sa, 0) == 0) return false;
  // The child is to inherit the write end alone. The caller must close its own copy of that end
  // after the start, or reading will never come to the end of the pipe.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return true;
}

PROCESS_INFORMATION start_program(const std::wstring& program,
                                  const std::vector<std::string>& arguments,
                                  const std::wstring& dir, HANDLE output, HANDLE error,
                                  const wchar_t* environment) {
  std::string typed;
  for (const std::string& a : arguments) typed += " " + utf8(quoted(wide(a)));
  return start_typed(program, typed, dir, output, error, environment);
}

PROCESS_INFORMATION start_typed(const std::wstring& program, const std::string& typed,
                                const std::wstring& dir, HANDLE output, HANDLE error,
                                const wchar_t* environment) {
  // `typed` follows the quoted program with nothing between, so it must begin with a space unless
  // it is empty. The line is a buffer of its own because CreateProcessW may write into it.
  std::wstring line = quoted(program) + wide(typed);
  const HANDLE input = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input;
  si.hStdOutput = output;
  si.hStdError = error;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, const_cast<wchar_t*>(environment), dir.c_str(),
                      &si, &pi)) {
    ADD_FAILURE() << "cannot start " << utf8(program) << ": error " << GetLastError();
  }
  // The child has its own copy of the handle by now. After a failed start `pi` is still all zeros,
  // which wait_for recognizes.
  CloseHandle(input);
  return pi;
}

DWORD wait_for(const PROCESS_INFORMATION& process) {
  DWORD code = 0xFFFFFFFF;
  if (process.hProcess == nullptr) return code;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_TIMEOUT) {
    // A program that hangs fails its test and is ended, so that it holds no file of the
    // test's folder and no test after it waits for it.
    ADD_FAILURE() << "the program did not end within 60 seconds";
    TerminateProcess(process.hProcess, 0xFFFFFFFF);
    // TerminateProcess returns before the process is gone; without this wait its files could still
    // be open and its exit code not yet set.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &code);
  // Both handles are spent here, so a process can be waited for once.
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

win32_result run_typed(const std::wstring& program, const std::string& typed,
                       const std::wstring& dir, const wchar_t* environment) {
  // The logs have a folder of their own, so that they do not turn up in a listing of `dir`. Being
  // files, they take the output without a reader, where a full pipe would block the program during
  // the wait.
  const win32_folder logs;
  const HANDLE output = inheritable(logs.file("out"), GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE error = inheritable(logs.file("err"), GENERIC_WRITE, CREATE_ALWAYS);
  win32_result r;
  r.exit_code = wait_for(start_typed(program, typed, dir, output, error, environment));
  // These must be closed before the logs are read: read_file does not share writing, so it would
  // fail to open them and give empty texts.
  CloseHandle(output);
  CloseHandle(error);
  r.out = logs.read("out");
  r.err = logs.read("err");
  return r;
}

win32_result run_program(const std::wstring& program, const std::vector<std::string>& arguments,
                         const std::wstring& dir, const wchar_t* environment) {
  std::string typed;
  for (const std::string& a : arguments) typed += " " + utf8(quoted(wide(a)));
  return run_typed(program, typed, dir, environment);
}

}  // namespace testing_support
