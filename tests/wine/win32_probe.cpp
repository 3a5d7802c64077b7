// The Windows side of the tests in this folder: what Win32 itself says about
// the top-level windows on the desktop, and WM_CLOSE posted to them, as a
// Windows program sees and does it. The tests (Linux programs) run it under
// Wine beside the engine.
//
//   qh_win32_probe wait TITLE STATE SECONDS
//       Waits until a visible top-level window titled TITLE is in STATE
//       ("shown": any; "full": full screen; "windowed": with its caption,
//       not covering its monitor: neither full screen nor on the way) and
//       prints it; exit 0, or 1 when SECONDS pass first (the windows of that
//       title seen last are printed).
//   qh_win32_probe close TITLE SECONDS
//       Waits for visible top-level windows titled TITLE, posts WM_CLOSE to
//       each and prints them; exit 0, or 1 when none came within SECONDS.
//   qh_win32_probe appdata
//       Prints "appdata", a tab and the user's roaming application-data
//       folder (%APPDATA%), where the engine's user folders lie.
//   qh_win32_probe hold FILE MILLISECONDS SECONDS
//       Waits until FILE can be opened with no sharing at all (nobody else
//       has it open) and holds it so for MILLISECONDS, as an antivirus or an
//       indexer holds a file just written; prints "held" once it has it and
//       "released" after; exit 0, or 1 when SECONDS passed first.
//   qh_win32_probe resources FILE
//       Prints what an executable's resources tell Explorer: "fileversion"
//       and "productversion" (the numeric versions, as A.B.C.D), a
//       "version" line for each version text (its name, a tab, its text),
//       "icons" (the number of its icon groups) and "manifest" (the text
//       of its manifest); exit 0, or 1 when it has no version information.
//
// One line a window: tab-separated names and values (UTF-8, line ends and
// tabs in texts written as \n and \t): "hwnd", "pid", "image" (the process's
// file), "parent" and "parentimage" (the process that started it), "class",
// "full" (1: covers its monitor without caption or frame), "windowed" (1:
// has its caption and does not cover its monitor), "rect" and
// "monitor" (left top right bottom), "client" (the client area on the
// screen: left top width height), then a "text" for each child window that
// has one (a box's message, its button).

#include <shlobj.h>
#include <tlhelp32.h>
#include <windows.h>
#include <winver.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length,
                      nullptr, nullptr);
  return result;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

std::wstring windowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

std::string imageOf(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return "?";
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  const bool named = QueryFullProcessImageNameW(process, 0, path.data(), &size);
  CloseHandle(process);
  if (!named) return "?";
  path.resize(size);
  return utf8(path);
}

// Every process's parent, from the system's list of processes.
std::map<DWORD, DWORD> parentsOfProcesses() {
  std::map<DWORD, DWORD> parents;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parents;
}

std::string rectText(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
         " " + std::to_string(r.bottom);
}

// Full screen and windowed as a Windows program sees them: full screen
// covers the whole monitor with neither caption nor sizing frame; windowed
// has its caption and covers less. A switch changes the styles and then the
// rectangle: in between the window is neither.
struct WindowState {
  RECT rect{}, monitor{};
  bool full = false, windowed = false;
};

WindowState stateOf(HWND window) {
  WindowState state;
  GetWindowRect(window, &state.rect);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  state.monitor = monitor.rcMonitor;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  RECT covered{};
  IntersectRect(&covered, &state.rect, &state.monitor);
  const bool coversMonitor = EqualRect(&covered, &state.monitor);
  state.full = coversMonitor && !(style & WS_CAPTION) && !(style & WS_THICKFRAME);
  state.windowed = !coversMonitor && (style & WS_CAPTION) == WS_CAPTION;
  return state;
}

struct Seen {
  HWND window;
  WindowState state;
  std::string line;
};

BOOL CALLBACK addChildText(HWND child, LPARAM parameter) {
  const std::wstring text = windowText(child);
  if (!text.empty()) *reinterpret_cast<std::string*>(parameter) += "\ttext\t" + escaped(utf8(text));
  return TRUE;
}

struct Search {
  std::wstring title;
  std::map<DWORD, DWORD> parents;
  std::vector<Seen> found;
};

BOOL CALLBACK addIfTitled(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  if (!IsWindowVisible(window) || windowText(window) != search->title) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const auto parentEntry = search->parents.find(pid);
  const DWORD parent = parentEntry == search->parents.end() ? 0 : parentEntry->second;
  wchar_t className[256] = {};
  GetClassNameW(window, className, 256);
  const WindowState state = stateOf(window);
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::string line = "hwnd\t" + std::to_string(reinterpret_cast<std::uintptr_t>(window)) +
                     "\tpid\t" + std::to_string(pid) + "\timage\t" + escaped(imageOf(pid)) +
                     "\tparent\t" + std::to_string(parent) + "\tparentimage\t" +
                     escaped(parent ? imageOf(parent) : "?") + "\tclass\t" +
                     escaped(utf8(className)) + "\tfull\t" + (state.full ? "1" : "0") +
                     "\twindowed\t" + (state.windowed ? "1" : "0") + "\trect\t" +
                     rectText(state.rect) + "\tmonitor\t" + rectText(state.monitor) + "\tclient\t" +
                     std::to_string(origin.x) + " " + std::to_string(origin.y) + " " +
                     std::to_string(client.right) + " " + std::to_string(client.bottom);
  EnumChildWindows(window, addChildText, reinterpret_cast<LPARAM>(&line));
  search->found.push_back({window, state, line});
  return TRUE;
}

std::vector<Seen> windowsTitled(const std::wstring& title) {
  Search search{title, parentsOfProcesses(), {}};
  EnumWindows(addIfTitled, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

int usage() {
  print(
      "usage: qh_win32_probe wait TITLE shown|full|windowed SECONDS\n"
      "       qh_win32_probe close TITLE SECONDS\n"
      "       qh_win32_probe appdata\n"
      "       qh_win32_probe hold FILE MILLISECONDS SECONDS\n"
      "       qh_win32_probe resources FILE\n");
  return 2;
}

// The folder SDL's preference path starts from.
int printAppData() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path)))
    return 1;
  print("appdata\t" + utf8(path) + "\n");
  return 0;
}

int holdFile(const std::wstring& file, double milliseconds, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held != INVALID_HANDLE_VALUE) {
      print("held\n");
      Sleep(static_cast<DWORD>(milliseconds));
      CloseHandle(held);
      print("released\n");
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) return 1;
    Sleep(0);  // the file's moment may be short: look again at once
  }
}

std::string fourNumbers(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

BOOL CALLBACK countResource(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int printResources(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<BYTE> data(size);
  if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
    print("no version information\n");
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    print("fileversion\t" + fourNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + "\n");
    print("productversion\t" + fourNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS) +
          "\n");
  }
  struct Translation {
    WORD language, codePage;
  }* translations = nullptr;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translations), &length) &&
      length >= sizeof(Translation)) {
    for (const wchar_t* name :
         {L"CompanyName", L"FileDescription", L"FileVersion", L"LegalCopyright",
          L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
      wchar_t key[128];
      swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
               translations->codePage, name);
      wchar_t* text = nullptr;
      if (VerQueryValueW(data.data(), key, reinterpret_cast<void**>(&text), &length) && text)
        print("version\t" + utf8(name) + "\t" + escaped(utf8(text)) + "\n");
    }
  }
  const HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module) {
    int icons = 0;
    EnumResourceNamesW(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, countResource,
                       reinterpret_cast<LONG_PTR>(&icons));
    print("icons\t" + std::to_string(icons) + "\n");
    if (const HRSRC found =
            FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */)) {
      const HGLOBAL loaded = LoadResource(module, found);
      const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
      if (text)
        print("manifest\t" + escaped(std::string(text, SizeofResource(module, found))) + "\n");
    }
    FreeLibrary(module);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"resources") return printResources(argv[2]);
  if (argc == 2 && std::wstring(argv[1]) == L"appdata") return printAppData();
  if (argc == 5 && std::wstring(argv[1]) == L"hold")
    return holdFile(argv[2], std::wcstod(argv[3], nullptr), std::wcstod(argv[4], nullptr));
  if (argc < 4) return usage();
  const std::wstring command = argv[1], title = argv[2];
  const bool closing = command == L"close";
  if (!closing && (command != L"wait" || argc < 5)) return usage();
  const std::wstring state = closing ? L"shown" : argv[3];
  if (state != L"shown" && state != L"full" && state != L"windowed") return usage();
  const double seconds = std::wcstod(argv[closing ? 3 : 4], nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

  std::vector<Seen> last;
  for (;;) {
    last = windowsTitled(title);
    std::vector<Seen> matching;
    for (const Seen& seen : last)
      if (state == L"shown" || (state == L"full" && seen.state.full) ||
          (state == L"windowed" && seen.state.windowed))
        matching.push_back(seen);
    if (!matching.empty()) {
      for (const Seen& seen : matching) {
        if (closing) PostMessageW(seen.window, WM_CLOSE, 0, 0);
        print(seen.line + "\n");
      }
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const Seen& seen : last) print(seen.line + "\n");
  return 1;
}
