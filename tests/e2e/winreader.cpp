// Reads what a running Windows program shows, from outside it, the way
// assistive technology on Windows reads other programs' windows: every
// visible top-level window of the processes whose executable has the given
// name, each with its process's id and its child controls (with the room
// their text takes), and which control has the keyboard focus. Prints it as
// JSON (UTF-16 text escaped as \uXXXX); a text the program has not answered
// for is null, and a tick "not answered" (see Ask).
//   winreader tollaby.exe
// With --accessible it adds what a screen reader is told through Windows'
// accessibility interface (oleacc's IAccessible): each control's name, role,
// state and keyboard shortcut, and the menu bar's tree.
//   winreader --accessible tollaby.exe
// With --serve it answers for as long as its input is open, one answer a line
// it reads ("windows" or "accessible"), each followed by a line holding a
// dot: a test asks hundreds of times, and starting a Windows program takes
// longer than reading the windows.
//   winreader --serve tollaby.exe
// It can also set a control's text, as assistive technology does for text
// that cannot be typed, ask a window to close, as the task bar does, and
// press a control or a menu item of a window by its accessible name, through
// its default action, as voice control and switch access do:
//   winreader --set-text HWND TEXT
//   winreader --close HWND
//   winreader --default-action HWND NAME
// It moves a window, as its user drags it by its title bar:
//   winreader --move HWND X Y
// And it gives the system's icon for each kind of box, as a box draws it:
// to the eye, the icon is what tells one kind of box from another.
//   winreader --box-icons

#include <windows.h>
#include <oleacc.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring ExeName;
bool Accessible = false;

// Spelled out: MinGW's import library hands out the address of a thunk for
// IID_IAccessible, not the GUID, and every query then fails.
const IID AccessibleInterface = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string Json(const std::wstring& text)
{
    std::string out = "\"";
    for (wchar_t c : text)
    {
        if (c == L'"' || c == L'\\')
        {
            out += '\\';
            out += char(c);
        }
        else if (c >= 0x20 && c < 0x7f)
        {
            out += char(c);
        }
        else
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
            out += escaped;
        }
    }
    return out + "\"";
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

// How long a message to the program may take: a bound for a program that is
// stuck, not for a slow one.
const UINT answerTimeoutMs = 15000;

// A message to another program's window, as a screen reader sends it: one the
// system takes for hung is not asked at all. Windows (and Wine) take a
// program for hung when it has not looked at its messages for five seconds,
// which a program still starting on a busy machine may not have (the 32-bit
// program, translated by qemu on two busy cores, builds its window for
// longer than that before its first look): the answer is then "not yet",
// never an empty text or an unticked box.
bool Ask(HWND window, UINT message, WPARAM w, LPARAM l, DWORD_PTR* answer)
{
    return SendMessageTimeoutW(window, message, w, l, SMTO_ABORTIFHUNG, answerTimeoutMs, answer) != 0;
}

// WM_GETTEXT crosses the process boundary. Null where the window did not answer.
const char* const NotAnswered = "null";

std::string TextJson(HWND window, std::wstring* text)
{
    DWORD_PTR length = 0;
    if (!Ask(window, WM_GETTEXTLENGTH, 0, 0, &length))
        return NotAnswered;
    std::vector<wchar_t> buffer(length + 1);
    DWORD_PTR copied = 0;
    if (!Ask(window, WM_GETTEXT, buffer.size(), LPARAM(buffer.data()), &copied))
        return NotAnswered;
    *text = std::wstring(buffer.data(), copied);
    return Json(*text);
}

// How much room the text takes in the font that dialogs and controls use on
// this screen (the message font, for the screen's DPI): what must fit inside
// the control for the text to be seen whole. The control's own font cannot
// be asked for: a font handle means nothing outside the program that made it.
SIZE TextExtent(const std::wstring& text)
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = GetDC(NULL);
    HGDIOBJ previous = SelectObject(dc, font);
    SIZE size = {0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, previous);
    ReleaseDC(NULL, dc);
    DeleteObject(font);
    return size;
}

// The window's process, through one handle: its id, whether it is the
// program's, and whether it runs as a 32-bit process on 64-bit Windows.
struct Owner
{
    DWORD pid = 0;
    bool program = false;
    bool wow64 = false;
};

Owner OwnerOf(HWND window)
{
    Owner owner;
    GetWindowThreadProcessId(window, &owner.pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner.pid);
    if (!process)
        return owner;
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    owner.program = QueryFullProcessImageNameW(process, 0, path, &size) &&
                    lstrcmpiW(wcsrchr(path, L'\\') ? wcsrchr(path, L'\\') + 1 : path,
                              ExeName.c_str()) == 0;
    BOOL wow64 = FALSE;
    owner.wow64 = IsWow64Process(process, &wow64) && wow64;
    CloseHandle(process);
    return owner;
}

std::wstring Take(BSTR text)
{
    std::wstring taken = text ? std::wstring(text, SysStringLen(text)) : L"";
    SysFreeString(text);
    return taken;
}

// One accessible object, or one simple element of it (child > 0), as a screen
// reader gets it; its children too, down to the given depth.
std::string AccessibleJson(IAccessible* object, LONG child, int depth)
{
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = child;
    BSTR name = NULL, shortcut = NULL;
    object->get_accName(self, &name);
    object->get_accKeyboardShortcut(self, &shortcut);
    VARIANT role, state;
    VariantInit(&role);
    VariantInit(&state);
    object->get_accRole(self, &role);
    object->get_accState(self, &state);
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "\"role\": %ld, \"state\": %ld",
                  role.vt == VT_I4 ? role.lVal : 0L, state.vt == VT_I4 ? state.lVal : 0L);
    VariantClear(&role);
    VariantClear(&state);
    std::string json = "{\"name\": " + Json(Take(name)) + ", " + numbers +
                       ", \"shortcut\": " + Json(Take(shortcut)) + ", \"children\": [";

    LONG count = 0;
    if (child == CHILDID_SELF && depth > 0 && SUCCEEDED(object->get_accChildCount(&count)) &&
        count > 0)
    {
        std::vector<VARIANT> children(count);
        LONG obtained = 0;
        if (SUCCEEDED(AccessibleChildren(object, 0, count, children.data(), &obtained)))
        {
            for (LONG i = 0; i < obtained; ++i)
            {
                VARIANT& c = children[i];
                IAccessible* inner = NULL;
                std::string node;
                if (c.vt == VT_DISPATCH && c.pdispVal &&
                    SUCCEEDED(c.pdispVal->QueryInterface(AccessibleInterface,
                                                         reinterpret_cast<void**>(&inner))))
                {
                    node = AccessibleJson(inner, CHILDID_SELF, depth - 1);
                    inner->Release();
                }
                else if (c.vt == VT_I4)
                {
                    node = AccessibleJson(object, c.lVal, 0);
                }
                VariantClear(&c);
                if (node.empty())
                    continue;
                if (json.back() != '[')
                    json += ", ";
                json += node;
            }
        }
    }
    return json + "]}";
}

// The object a screen reader gets for this part of the window (OBJID_CLIENT,
// OBJID_MENU), or null where there is none.
std::string AccessibleOf(HWND window, LONG part, int depth)
{
    IAccessible* object = NULL;
    if (FAILED(AccessibleObjectFromWindow(window, DWORD(part), AccessibleInterface,
                                          reinterpret_cast<void**>(&object))) ||
        !object)
        return "null";
    std::string json = AccessibleJson(object, CHILDID_SELF, depth);
    object->Release();
    return json;
}

// Does the default action of the object named so, or of the first of its
// children that is, as deep as the given depth: S_FALSE where none is.
HRESULT DoDefaultAction(IAccessible* object, const std::wstring& name, int depth)
{
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR own = NULL;
    if (SUCCEEDED(object->get_accName(self, &own)) && Take(own) == name)
        return object->accDoDefaultAction(self);
    LONG count = 0;
    if (depth == 0 || FAILED(object->get_accChildCount(&count)) || count <= 0)
        return S_FALSE;
    std::vector<VARIANT> children(count);
    LONG obtained = 0;
    HRESULT result = S_FALSE;
    if (SUCCEEDED(AccessibleChildren(object, 0, count, children.data(), &obtained)))
    {
        for (LONG i = 0; i < obtained; ++i)
        {
            VARIANT& c = children[i];
            IAccessible* inner = NULL;
            if (result == S_FALSE && c.vt == VT_DISPATCH && c.pdispVal &&
                SUCCEEDED(c.pdispVal->QueryInterface(AccessibleInterface,
                                                     reinterpret_cast<void**>(&inner))))
            {
                result = DoDefaultAction(inner, name, depth - 1);
                inner->Release();
            }
            else if (result == S_FALSE && c.vt == VT_I4)
            {
                BSTR childName = NULL;
                if (SUCCEEDED(object->get_accName(c, &childName)) && Take(childName) == name)
                    result = object->accDoDefaultAction(c);
            }
            VariantClear(&c);
        }
    }
    return result;
}

struct Pressing
{
    std::wstring name;
    HRESULT result = S_FALSE;
};

BOOL CALLBACK PressControl(HWND control, LPARAM data)
{
    Pressing& pressing = *reinterpret_cast<Pressing*>(data);
    IAccessible* object = NULL;
    if (SUCCEEDED(AccessibleObjectFromWindow(control, DWORD(OBJID_CLIENT), AccessibleInterface,
                                             reinterpret_cast<void**>(&object))) &&
        object)
    {
        pressing.result = DoDefaultAction(object, pressing.name, 0);
        object->Release();
    }
    return pressing.result == S_FALSE;
}

// The controls first, then the menu bar's items.
int PressByName(HWND window, const wchar_t* name)
{
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    Pressing pressing;
    pressing.name = name;
    EnumChildWindows(window, PressControl, LPARAM(&pressing));
    if (pressing.result == S_FALSE)
    {
        IAccessible* menu = NULL;
        if (FAILED(AccessibleObjectFromWindow(window, DWORD(OBJID_MENU), AccessibleInterface,
                                              reinterpret_cast<void**>(&menu))) ||
            !menu)
        {
            std::fprintf(stderr, "no menu bar object (OBJID_MENU)\n");
            return 1;
        }
        pressing.result = DoDefaultAction(menu, pressing.name, 3);
        menu->Release();
    }
    if (pressing.result != S_OK)
        std::fprintf(stderr, "no default action done: 0x%08lx\n", (unsigned long)pressing.result);
    return pressing.result == S_OK ? 0 : 1;
}

struct Controls
{
    std::string json;
};

BOOL CALLBACK AddControl(HWND control, LPARAM data)
{
    std::string& json = reinterpret_cast<Controls*>(data)->json;
    RECT r;
    GetWindowRect(control, &r);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const std::wstring kind = ClassOf(control);
    std::string checked = "null";
    const LONG buttonType = style & BS_TYPEMASK;
    if (kind == L"Button" && (buttonType == BS_CHECKBOX || buttonType == BS_AUTOCHECKBOX ||
                              buttonType == BS_3STATE || buttonType == BS_AUTO3STATE))
    {
        DWORD_PTR state = 0;
        checked = !Ask(control, BM_GETCHECK, 0, 0, &state) ? "\"not answered\""
                  : state == BST_CHECKED                   ? "true"
                                                           : "false";
    }
    std::wstring text;
    const std::string textJson = TextJson(control, &text);
    const SIZE extent = TextExtent(text);
    char geometry[300];
    std::snprintf(geometry, sizeof geometry,
                  "\"hwnd\": %llu, \"id\": %d, \"visible\": %s, \"checked\": %s, "
                  "\"rect\": [%ld, %ld, %ld, %ld], \"text_size\": [%ld, %ld], \"style\": %lu",
                  (unsigned long long)(UINT_PTR)control, GetDlgCtrlID(control),
                  IsWindowVisible(control) ? "true" : "false", checked.c_str(),
                  r.left, r.top, r.right, r.bottom, extent.cx, extent.cy,
                  (unsigned long)style);
    if (!json.empty())
        json += ", ";
    json += "{" + std::string(geometry) + ", \"class\": " + Json(kind) +
            ", \"text\": " + textJson;
    if (Accessible)
        json += ", \"accessible\": " + AccessibleOf(control, OBJID_CLIENT, 0);
    json += "}";
    return TRUE;
}

std::string Windows;

BOOL CALLBACK AddWindow(HWND window, LPARAM)
{
    if (!IsWindowVisible(window))
        return TRUE;
    const Owner owner = OwnerOf(window);
    if (!owner.program)
        return TRUE;

    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &gui);

    Controls controls;
    EnumChildWindows(window, AddControl, LPARAM(&controls));
    std::wstring caption;
    RECT r;
    GetWindowRect(window, &r);
    // The title bar, where the system draws it, its buttons included.
    TITLEBARINFO bar = {};
    bar.cbSize = sizeof bar;
    GetTitleBarInfo(window, &bar);
    const RECT& title = bar.rcTitleBar;
    // What the window lets the user do with it: its styles, and the title
    // bar's parts as the system's title bar object reports them (the bar
    // itself, its minimise, maximise, help and close buttons: each
    // STATE_SYSTEM_INVISIBLE where it is not there).
    char head[600];
    std::snprintf(head, sizeof head,
                  "\"hwnd\": %llu, \"focus\": %llu, \"active\": %llu, "
                  "\"rect\": [%ld, %ld, %ld, %ld], \"title_bar\": [%ld, %ld, %ld, %ld], "
                  "\"style\": %lu, \"exstyle\": %lu, \"zoomed\": %s, \"iconic\": %s, "
                  "\"title_bar_states\": [%lu, %lu, %lu, %lu, %lu, %lu]",
                  (unsigned long long)(UINT_PTR)window,
                  (unsigned long long)(UINT_PTR)gui.hwndFocus,
                  (unsigned long long)(UINT_PTR)gui.hwndActive,
                  r.left, r.top, r.right, r.bottom,
                  title.left, title.top, title.right, title.bottom,
                  (unsigned long)GetWindowLongW(window, GWL_STYLE),
                  (unsigned long)GetWindowLongW(window, GWL_EXSTYLE),
                  IsZoomed(window) ? "true" : "false", IsIconic(window) ? "true" : "false",
                  (unsigned long)bar.rgstate[0], (unsigned long)bar.rgstate[1],
                  (unsigned long)bar.rgstate[2], (unsigned long)bar.rgstate[3],
                  (unsigned long)bar.rgstate[4], (unsigned long)bar.rgstate[5]);
    if (!Windows.empty())
        Windows += ",\n ";
    Windows += "{" + std::string(head) + ", \"pid\": " + std::to_string(owner.pid) +
               ", \"bits\": " + (owner.wow64 ? "32" : "64") +
               ", \"class\": " + Json(ClassOf(window)) +
               ", \"title\": " + TextJson(window, &caption) + ", \"controls\": [" +
               controls.json + "]";
    if (Accessible)
        Windows += ", \"accessible\": " + AccessibleOf(window, OBJID_CLIENT, 0) +
                   ", \"menu_bar\": " + AccessibleOf(window, OBJID_MENU, 3);
    Windows += "}";
    return TRUE;
}

// Each icon's pixels as 0xAARRGGBB in hex, row by row from the top, at the
// size a box draws it: {"kind": [width, height, "pixels"], ...}.
std::string BoxIcons()
{
    const struct
    {
        const char* kind;
        LPCSTR id;
    } kinds[] = {{"information", IDI_INFORMATION}, {"warning", IDI_WARNING},
                 {"error", IDI_ERROR}, {"question", IDI_QUESTION},
                 {"authentication", IDI_SHIELD}};
    std::string json;
    for (const auto& kind : kinds)
    {
        HICON icon = HICON(LoadImageA(NULL, kind.id, IMAGE_ICON, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
        ICONINFO info = {};
        if (!icon || !GetIconInfo(icon, &info))
            continue;
        BITMAP bitmap = {};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        const int width = bitmap.bmWidth, height = bitmap.bmHeight;
        BITMAPINFO format = {};
        format.bmiHeader.biSize = sizeof format.bmiHeader;
        format.bmiHeader.biWidth = width;
        format.bmiHeader.biHeight = -height;  // from the top
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        std::vector<DWORD> colour(size_t(width) * height), mask(size_t(width) * height);
        HDC screen = GetDC(NULL);
        GetDIBits(screen, info.hbmColor, 0, height, colour.data(), &format, DIB_RGB_COLORS);
        GetDIBits(screen, info.hbmMask, 0, height, mask.data(), &format, DIB_RGB_COLORS);
        ReleaseDC(NULL, screen);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        bool alpha = false;
        for (DWORD pixel : colour)
            alpha = alpha || (pixel >> 24) != 0;
        std::string pixels;
        char hex[9];
        for (size_t i = 0; i < colour.size(); ++i)
        {
            // Without an alpha channel, an icon is opaque where its mask is black.
            const DWORD opaque = alpha ? colour[i]
                                       : ((mask[i] & 0xFFFFFF) ? 0 : 0xFF000000) |
                                             (colour[i] & 0xFFFFFF);
            std::snprintf(hex, sizeof hex, "%08lx", (unsigned long)opaque);
            pixels += hex;
        }
        if (!json.empty())
            json += ", ";
        json += "\"" + std::string(kind.kind) + "\": [" + std::to_string(width) + ", " +
                std::to_string(height) + ", \"" + pixels + "\"]";
    }
    return "{" + json + "}";
}

} // namespace

// A screen reader reads the screen in its own pixels. A program that does
// not declare itself aware of each screen's DPI is shown other programs'
// windows, and the system's fonts, scaled to 96 DPI (as Windows does, and
// Wine from 10 on). Where the call is missing (before Windows 10), the
// program is read at the system's DPI, as the reader's manifest-less start
// leaves it.
void ReadInTheScreensPixels()
{
    using SetContext = BOOL(WINAPI*)(HANDLE);
    const HANDLE perMonitorAwareV2 = HANDLE(-4);  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    FARPROC found = GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
    if (found)
        reinterpret_cast<SetContext>(reinterpret_cast<void*>(found))(perMonitorAwareV2);
}

int wmain(int argc, wchar_t** argv)
{
    ReadInTheScreensPixels();
    if (argc == 4 && lstrcmpW(argv[1], L"--set-text") == 0)
    {
        HWND control = HWND(UINT_PTR(_wcstoui64(argv[2], NULL, 10)));
        DWORD_PTR done = 0;
        return Ask(control, WM_SETTEXT, 0, LPARAM(argv[3]), &done) && done ? 0 : 1;
    }
    if (argc == 3 && lstrcmpW(argv[1], L"--close") == 0)
    {
        HWND window = HWND(UINT_PTR(_wcstoui64(argv[2], NULL, 10)));
        return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (argc == 4 && lstrcmpW(argv[1], L"--default-action") == 0)
        return PressByName(HWND(UINT_PTR(_wcstoui64(argv[2], NULL, 10))), argv[3]);
    if (argc == 5 && lstrcmpW(argv[1], L"--move") == 0)
    {
        HWND window = HWND(UINT_PTR(_wcstoui64(argv[2], NULL, 10)));
        return SetWindowPos(window, NULL, _wtoi(argv[3]), _wtoi(argv[4]), 0, 0,
                            SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 1;
    }
    if (argc == 2 && lstrcmpW(argv[1], L"--box-icons") == 0)
    {
        std::printf("%s\n", BoxIcons().c_str());
        return 0;
    }
    if (argc == 3 && lstrcmpW(argv[1], L"--serve") == 0)
    {
        ExeName = argv[2];
        CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
        // Line ends as written: the dot line must read the same on any pipe.
        _setmode(_fileno(stdout), _O_BINARY);
        char question[64];
        while (std::fgets(question, sizeof question, stdin))
        {
            Accessible = std::strncmp(question, "accessible", 10) == 0;
            Windows.clear();
            EnumWindows(AddWindow, 0);
            std::printf("[%s]\n.\n", Windows.c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    Accessible = argc == 3 && lstrcmpW(argv[1], L"--accessible") == 0;
    if (argc != 2 && !Accessible)
    {
        std::fprintf(stderr, "usage: winreader [--accessible | --serve] PROGRAM.exe | "
                             "--set-text HWND TEXT | --close HWND | "
                             "--default-action HWND NAME | --move HWND X Y | --box-icons\n");
        return 2;
    }
    ExeName = argv[argc - 1];
    if (Accessible)
        CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    EnumWindows(AddWindow, 0);
    std::printf("[%s]\n", Windows.c_str());
    return 0;
}
