// What assistive technology reads of a window of another process, through MSAA and
// WinEvents, as JSON lines on standard output. Windows only (run under Wine in the tests):
//   msaa_probe.exe tree <window title>             its controls: class, name, focused, hidden
//   msaa_probe.exe events <window title> <seconds>  focus and live-region events until the
//                                                    window goes or the time is up
// Waits up to 15 s for a visible window of exactly that title. Exit code 1: no such window.
#include <windows.h>

#include <oleacc.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t *text, int length = -1)
{
    if (!text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length < 0 && !out.empty())
        out.pop_back(); // the terminating null
    return out;
}

std::string json(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

struct Control {
    std::string name;
    LONG state = 0;
};

// A control as MSAA shows it: its client object's name and state.
Control read(HWND control)
{
    Control read;
    IAccessible *object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void **>(&object))))
        return read;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    if (SUCCEEDED(object->get_accName(self, &name)) && name) {
        read.name = utf8(name, static_cast<int>(SysStringLen(name)));
        SysFreeString(name);
    }
    VARIANT state{};
    if (SUCCEEDED(object->get_accState(self, &state)) && state.vt == VT_I4)
        read.state = state.lVal;
    object->Release();
    return read;
}

HWND waitForWindow(const wchar_t *title)
{
    for (int i = 0; i < 300; ++i) {
        const HWND window = FindWindowW(nullptr, title);
        if (window && IsWindowVisible(window))
            return window;
        Sleep(50);
    }
    return nullptr;
}

int printTree(HWND window)
{
    std::string line = "{\"controls\": [";
    bool first = true;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[64] = L"";
        GetClassNameW(child, className, 64);
        const Control control = read(child);
        line += std::string(first ? "" : ", ") + "{\"class\": " + json(utf8(className)) + ", \"name\": "
              + json(control.name) + ", \"focused\": " + ((control.state & STATE_SYSTEM_FOCUSED) ? "true" : "false")
              + ", \"invisible\": " + ((control.state & STATE_SYSTEM_INVISIBLE) ? "true" : "false") + "}";
        first = false;
    }
    std::printf("%s]}\n", line.c_str());
    return 0;
}

DWORD started = 0;

void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG, DWORD, DWORD)
{
    if (!hwnd || object != OBJID_CLIENT)
        return;
    const char *kind = event == EVENT_OBJECT_FOCUS ? "focus" : event == EVENT_OBJECT_LIVEREGIONCHANGED ? "live" : nullptr;
    if (!kind)
        return;
    std::printf("{\"t\": %lu, \"event\": \"%s\", \"name\": %s}\n", GetTickCount() - started, kind,
                json(read(hwnd).name).c_str());
    std::fflush(stdout);
}

int recordEvents(HWND window, DWORD seconds)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Not WINEVENT_SKIPOWNPROCESS: with a process filter Wine then delivers nothing.
    const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_LIVEREGIONCHANGED, nullptr, onEvent,
                                               process, 0, WINEVENT_OUTOFCONTEXT);
    if (!hook)
        return 1;
    started = GetTickCount();
    std::printf("{\"t\": 0, \"event\": \"ready\", \"name\": \"\"}\n");
    std::fflush(stdout);
    while (IsWindow(window) && GetTickCount() - started < seconds * 1000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    UnhookWinEvent(hook);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3)
        return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HWND window = waitForWindow(argv[2]);
    if (!window)
        return 1;
    if (std::wcscmp(argv[1], L"tree") == 0)
        return printTree(window);
    if (std::wcscmp(argv[1], L"events") == 0 && argc == 4)
        return recordEvents(window, static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    return 2;
}
