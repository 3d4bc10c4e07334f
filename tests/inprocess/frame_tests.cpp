// In-process tests of Tollaby's main window: the real frame in a real
// application object, driven by the toolkit's own events, with every modal
// box answered by the toolkit's modal-dialog hook instead of a person.

#include "TollabyMain.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/stopwatch.h>
#include <wx/textctrl.h>
#include <wx/versioninfo.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// From AddressSanitizer's runtime, which replaces malloc.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <wx/testing.h>

// A failed expectation must not leave a real box on screen waiting for a
// click that never comes: fail the test and dismiss the box. (The hook's
// class is named after the header, as wxWidgets 3.0 names its own there.)
class DismissingModalHook : public wxTestingModalHook
{
public:
#if wxCHECK_VERSION(3, 1, 0)
    using wxTestingModalHook::wxTestingModalHook;
#else
    // wxWidgets 3.0's hook does not report where in the tests it was set.
    DismissingModalHook(const char* = NULL, int = 0, const char* = NULL) {}
#endif

protected:
    int Enter(wxDialog* dlg) override
    {
        const int ret = wxTestingModalHook::Enter(dlg);
        return ret == wxID_NONE ? wxID_CANCEL : ret;
    }
};
#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS DismissingModalHook

namespace {

// ----------------------------------------------------------------------------
// helpers
// ----------------------------------------------------------------------------

struct ShownBox
{
    wxString message;
    wxString caption;
    long style = 0;
};

// Records the message box it meets and answers it with OK.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog>
{
public:
    explicit ExpectMessageBox(ShownBox* shown)
        : m_shown(shown) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override
    {
        m_shown->message = dlg->GetMessage();
        m_shown->caption = dlg->GetCaption();
        m_shown->style = dlg->GetMessageDialogStyle();
        return wxID_OK;
    }

private:
    ShownBox* m_shown;
};

// What wxGTK's own "clicked" handler sends.
void Click(wxWindow* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->HandleWindowEvent(click);
}

template <class T>
T* Child(wxWindow* frame, const char* name)
{
    T* child = dynamic_cast<T*>(wxWindow::FindWindowByName(name, frame));
    if (!child)
        ADD_FAILURE() << "no child window named " << name;
    return child;
}

void ExpectOkCentred(const ShownBox& box)
{
    EXPECT_TRUE(box.style & wxOK) << "style " << box.style;
    EXPECT_TRUE(box.style & wxCENTRE) << "style " << box.style;
    EXPECT_FALSE(box.style & (wxCANCEL | wxYES_NO)) << "style " << box.style;
}

// Lets the toolkit finish what a close request started: pending events, and
// the idle time in which it deletes closed windows.
void SettleEvents()
{
    wxTheApp->ProcessPendingEvents();
    for (int round = 0; round < 100 && wxTheApp->ProcessIdle(); ++round)
    {
    }
}

const wxString Warning = L"Nezadal jsi žádné jméno";
const wxString WarningCaption = L"Upozornění";
const wxString Mr = L"Vážený pan ";
const wxString Mrs = L"Vážená paní ";

// The menus' items: where they are, their shortcut and the help text the
// status bar shows for them.
struct MenuItemCase
{
    size_t menu;
    const wchar_t* title;
    const wchar_t* label;
    int accelFlags;
    int accelKey;
    const wchar_t* help;
};
const MenuItemCase MenuItems[] = {
    {0, L"&File", L"Konec", wxACCEL_ALT, WXK_F4, L"Ukončí aplikaci"},
    {1, L"Nápověda", L"O programu", wxACCEL_NORMAL, WXK_F1, L"Zobrazí informaci o aplikaci"},
};

// The toolkit the program runs on, by the version numbers of the library
// actually loaded.
wxString LinkedToolkit()
{
    const wxVersionInfo linked = wxGetLibraryVersionInfo();
    return wxString::Format("wxWidgets %d.%d.%d", linked.GetMajor(), linked.GetMinor(),
                            linked.GetMicro());
}

// What the long build information names the platform with.
#if defined(__WINDOWS__)
const wxString Platform = "-Windows";
#else
const wxString Platform = "-Linux";
#endif

// ----------------------------------------------------------------------------
// fixture: a fresh main window for every test
// ----------------------------------------------------------------------------

class FrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new TollabyFrame(NULL, wxID_ANY);
        frame->Show(true);
        name = Child<wxTextCtrl>(frame.get(), "ID_TEXTCTRL1");
        woman = Child<wxCheckBox>(frame.get(), "ID_CHECKBOX1");
        greet = Child<wxButton>(frame.get(), "ID_BUTTON1");
        away = Child<wxButton>(frame.get(), "ID_BUTTON2");
        ASSERT_TRUE(name && woman && greet && away);
    }

    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        SettleEvents();
    }

    // A press may come from assistive technology, inside the accessibility
    // bridge's call, and no box may open while it runs: the box it asks for
    // opens once the toolkit next turns to its pending events.
    template <class Press>
    ShownBox BoxAfter(Press press)
    {
        {
            DismissingModalHook noBoxInsideThePress(__FILE__, __LINE__, __func__);
            press();
        }
        ShownBox shown;
        wxTEST_DIALOG(wxTheApp->ProcessPendingEvents(), ExpectMessageBox(&shown));
        return shown;
    }

    ShownBox PressGreet()
    {
        return BoxAfter([this] { Click(greet); });
    }

    wxMenuItem* MenuItem(const wxString& menu, const wxString& item)
    {
        wxMenuBar* bar = frame->GetMenuBar();
        const int id = bar->FindMenuItem(menu, item);
        return id == wxNOT_FOUND ? NULL : bar->FindItem(id);
    }

    // The road a menu selection takes from the native menu into the frame.
    void Choose(wxMenuItem* item)
    {
        ASSERT_TRUE(item);
        item->GetMenu()->SendEvent(item->GetId());
    }

    wxWeakRef<wxFrame> frame;
    wxTextCtrl* name = NULL;
    wxCheckBox* woman = NULL;
    wxButton* greet = NULL;
    wxButton* away = NULL;
};

// ----------------------------------------------------------------------------
// greeting
// ----------------------------------------------------------------------------

struct GreetingCase
{
    const char* id;
    const wchar_t* name;
    bool woman;
    const wchar_t* message;
    const wchar_t* caption;
};

const GreetingCase greetingCases[] = {
    {"EmptyMan", L"", false, L"Nezadal jsi žádné jméno", L"Upozornění"},
    {"EmptyWoman", L"", true, L"Nezadal jsi žádné jméno", L"Upozornění"},
    {"Man", L"Novák", false, L"Vážený pan Novák", L"Oslovení"},
    {"Woman", L"Nováková", true, L"Vážená paní Nováková", L"Oslovení"},
    {"OneLetter", L"J", false, L"Vážený pan J", L"Oslovení"},
    {"SpacesOnly", L"   ", false, L"Vážený pan    ", L"Oslovení"},
    {"BlanksKept", L"  Novák ", true, L"Vážená paní   Novák ", L"Oslovení"},
    {"CzechLetters", L"Žluťoučký kůň", false, L"Vážený pan Žluťoučký kůň", L"Oslovení"},
    {"NotInterpreted", L"%s <b>&&x</b> \\n", true,
     L"Vážená paní %s <b>&&x</b> \\n", L"Oslovení"},
};

void PrintTo(const GreetingCase& c, std::ostream* os)
{
    *os << c.id;
}

class Greeting : public FrameTest,
                 public testing::WithParamInterface<GreetingCase>
{
};

class GreetingSequence : public FrameTest
{
};

TEST_P(Greeting, ShowsTheSameBoxOnEveryPressAndKeepsTheInputs)
{
    const GreetingCase& c = GetParam();
    name->SetValue(c.name);
    woman->SetValue(c.woman);

    for (int press = 1; press <= 2; ++press)
    {
        SCOPED_TRACE(testing::Message() << "press " << press);
        const ShownBox box = PressGreet();
        EXPECT_EQ(box.message, wxString(c.message));
        EXPECT_EQ(box.caption, wxString(c.caption));
        ExpectOkCentred(box);
        EXPECT_EQ(name->GetValue(), wxString(c.name));
        EXPECT_EQ(woman->IsChecked(), c.woman);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, Greeting, testing::ValuesIn(greetingCases),
                         [](const testing::TestParamInfo<GreetingCase>& info) {
                             return std::string(info.param.id);
                         });

TEST_F(GreetingSequence, TogglingTheBoxSwitchesOnlyTheSalutation)
{
    name->SetValue(L"Novák");
    const bool ticks[] = {false, true, false, true};
    for (bool ticked : ticks)
    {
        woman->SetValue(ticked);
        const ShownBox box = PressGreet();
        EXPECT_EQ(box.message, (ticked ? Mrs : Mr) + L"Novák");
        EXPECT_EQ(name->GetValue(), wxString(L"Novák"));
    }
}

TEST_F(GreetingSequence, ClearingTheNameBringsTheWarningBack)
{
    name->SetValue(L"Novák");
    EXPECT_EQ(PressGreet().message, Mr + L"Novák");
    name->Clear();
    const ShownBox box = PressGreet();
    EXPECT_EQ(box.message, Warning);
    EXPECT_EQ(box.caption, WarningCaption);
}

// ----------------------------------------------------------------------------
// the window
// ----------------------------------------------------------------------------

class Window : public FrameTest
{
};

TEST_F(Window, StartsWithAnEmptyNameAndTheBoxUnticked)
{
    EXPECT_TRUE(name->IsEmpty());
    EXPECT_FALSE(woman->IsChecked());
    EXPECT_TRUE(frame->GetTitle().empty());
    EXPECT_EQ(frame->GetName(), "id");
}

// What the window exposes to whatever finds its parts by name (automation,
// accessibility tools, these tests): each part by its window name, of its
// kind, with its text (the field's is its content).
struct ExposedPart
{
    const char* name;
    wxClassInfo* kind;
    const wchar_t* text;
};
const ExposedPart exposedParts[] = {
    {"ID_STATICTEXT1", wxCLASSINFO(wxStaticText), L"Zadej své jméno:"},
    {"ID_TEXTCTRL1", wxCLASSINFO(wxTextCtrl), L""},
    {"ID_CHECKBOX1", wxCLASSINFO(wxCheckBox), L"Žena"},
    {"ID_BUTTON1", wxCLASSINFO(wxButton), L"Klikni si"},
    {"ID_BUTTON2", wxCLASSINFO(wxButton), L"Pryč"},
    {"ID_STATUSBAR1", wxCLASSINFO(wxStatusBar), L""},
};

// Each part, and each menu item, has an identifier of its own, none of the
// toolkit's reserved ones: a command for one never reaches another.
TEST_F(Window, ExposesEveryPartByNameWithAnIdentifierOfItsOwn)
{
    std::vector<int> ids;
    for (const ExposedPart& part : exposedParts)
    {
        wxWindow* window = wxWindow::FindWindowByName(part.name, frame.get());
        ASSERT_TRUE(window) << part.name;
        EXPECT_TRUE(window->IsKindOf(part.kind)) << part.name;
        const wxTextCtrl* field = dynamic_cast<wxTextCtrl*>(window);
        EXPECT_EQ(field ? field->GetValue() : window->GetLabel(), wxString(part.text))
            << part.name;
        ids.push_back(window->GetId());
    }
    EXPECT_FALSE(name->IsMultiLine());
    for (const auto& item : MenuItems)
    {
        wxMenuItem* entry = MenuItem(item.title, item.label);
        ASSERT_TRUE(entry) << item.label;
        ids.push_back(entry->GetId());
    }

    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());
    for (int id : ids)
    {
        EXPECT_GT(id, 0);
        EXPECT_FALSE(id >= wxID_LOWEST && id <= wxID_HIGHEST) << id;
    }
}

// As the user sees it: the prompt beside the field, the check box below
// them, the two buttons side by side below it; each with a margin of 5 px
// all round that no other control or margin enters, inside the window.
TEST_F(Window, LaysOutThePromptAndFieldThenTheBoxThenTheButtons)
{
    wxWindow* prompt = Child<wxWindow>(frame.get(), "ID_STATICTEXT1");
    ASSERT_TRUE(prompt);
    const int margin = 5;
    const wxRect client(frame->GetClientSize());
    const wxWindow* controls[] = {prompt, name, woman, greet, away};
    for (const wxWindow* control : controls)
    {
        const wxRect withMargin = control->GetRect().Inflate(margin);
        EXPECT_TRUE(client.Contains(withMargin)) << control->GetName();
        for (const wxWindow* other : controls)
        {
            if (other != control)
            {
                EXPECT_FALSE(withMargin.Intersects(other->GetRect().Inflate(margin)))
                    << control->GetName() << " comes within its margin of "
                    << other->GetName();
            }
        }
    }

    const auto rowOf = [](const wxWindow* a, const wxWindow* b) {
        return a->GetRect().GetRight() < b->GetRect().GetLeft() &&
               a->GetRect().GetTop() <= b->GetRect().GetBottom() &&
               b->GetRect().GetTop() <= a->GetRect().GetBottom();
    };
    EXPECT_TRUE(rowOf(prompt, name)) << "the prompt is not left of the field";
    EXPECT_TRUE(rowOf(greet, away)) << "Klikni si is not left of Pryč";
    EXPECT_LT(std::max(prompt->GetRect().GetBottom(), name->GetRect().GetBottom()),
              woman->GetRect().GetTop());
    EXPECT_LT(woman->GetRect().GetBottom(),
              std::min(greet->GetRect().GetTop(), away->GetRect().GetTop()));

    // The check box, alone in its row, in the middle of it.
    const wxRect box = woman->GetRect();
    EXPECT_NEAR((box.GetLeft() + box.GetRight()) / 2, client.GetWidth() / 2, 2);

    // Each row's controls on one line through their middles, the check box's
    // row halfway between the others: every control centred in its cell,
    // whatever its height.
    const auto middle = [](const wxWindow* w) { return w->GetRect().GetTop() + w->GetRect().GetHeight() / 2; };
    EXPECT_NEAR(middle(prompt), middle(name), 1) << "the prompt is not level with the field";
    EXPECT_NEAR(middle(greet), middle(away), 1);
    EXPECT_NEAR(middle(woman), (middle(name) + middle(greet)) / 2, 1)
        << "the check box is not in the middle of its row";

    // The buttons are at least the desktop's standard size of button, as in
    // its dialogs, not shrunk to their labels. (Under Wine the toolkit's
    // figure for that size and the buttons Windows draws disagree, 88 px
    // against 75: there the check would hold the buttons to a wrong figure.)
#if !defined(__WXMSW__)
    for (const wxWindow* button : {greet, away})
        EXPECT_GE(button->GetSize().x, wxButton::GetDefaultSize().x) << button->GetName();
#endif

    // No room to spare: three rows of equal height, two columns in the rows
    // of two, each control with its margin in its cell and each row of two
    // with its margin again.
    wxSize largest;
    for (const wxWindow* control : controls)
        largest.IncTo(control->GetSize());
    EXPECT_LE(client.GetHeight(), 3 * (largest.y + 4 * margin));
    EXPECT_LE(client.GetWidth(), 2 * (largest.x + 2 * margin) + 2 * margin);
}

TEST_F(Window, NameFieldTakesAtMost255Characters)
{
    const wxString longest(L'ž', 255);
    name->ChangeValue(longest);
    EXPECT_EQ(name->GetValue(), longest);

    name->SetInsertionPointEnd();
    name->WriteText("x");
    EXPECT_EQ(name->GetValue(), longest);
    EXPECT_EQ(PressGreet().message, Mr + longest);
}

// Made larger (by its edges, or maximised), the window lays its controls
// out again in the room it has: the check box stays in its middle.
TEST_F(Window, EnlargedItKeepsItsControlsInTheMiddle)
{
    const wxSize first = frame->GetClientSize();
    frame->SetSize(frame->GetSize() * 2);
    const wxRect box = woman->GetRect();
    const auto inTheMiddle = [&] {
        const wxSize client = frame->GetClientSize();
        const wxRect now = woman->GetRect();
        return std::abs(now.GetLeft() + now.GetWidth() / 2 - client.x / 2) <= 2 &&
               std::abs(now.GetTop() + now.GetHeight() / 2 - client.y / 2) <= 2;
    };
    // The toolkit lays out once the display has given the window its size.
    wxStopWatch waited;
    while (waited.Time() < 5000 && !(frame->GetClientSize() != first && inTheMiddle()))
    {
        wxYield();
        wxMilliSleep(10);
    }
    if (frame->GetClientSize() == first)
        GTEST_SKIP() << "the display keeps the window at its size";
    EXPECT_TRUE(inTheMiddle()) << "the check box stayed at " << box.x << "," << box.y
                               << "; now at " << woman->GetRect().x << ","
                               << woman->GetRect().y << " in " << frame->GetClientSize().x
                               << "x" << frame->GetClientSize().y;
}

TEST_F(Window, OpensAtItsSmallestSizeAndCannotShrink)
{
    const wxSize minimal = frame->GetMinSize();
    EXPECT_TRUE(minimal.IsFullySpecified());
    EXPECT_EQ(frame->GetSize(), minimal);

    frame->SetSize(minimal.x / 2, minimal.y / 2);
    const wxSize shrunk = frame->GetSize();
    EXPECT_GE(shrunk.x, minimal.x);
    EXPECT_GE(shrunk.y, minimal.y);

    // Every control gets at least the room it asks for.
    const wxWindow* controls[] = {name, woman, greet, away};
    for (const wxWindow* control : controls)
    {
        EXPECT_GE(control->GetSize().x, control->GetBestSize().x) << control->GetName();
        EXPECT_GE(control->GetSize().y, control->GetBestSize().y) << control->GetName();
    }
}

TEST_F(Window, HasTwoMenusWithOneItemEach)
{
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), wxString(L"Nápověda"));

    for (const auto& expected : MenuItems)
    {
        wxMenu* menu = bar->GetMenu(expected.menu);
        ASSERT_EQ(menu->GetMenuItemCount(), 1u);
        wxMenuItem* item = menu->FindItemByPosition(0);
        EXPECT_EQ(item->GetItemLabelText(), wxString(expected.label));
        EXPECT_EQ(item->GetHelp(), wxString(expected.help));
        EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
        wxAcceleratorEntry* accel = item->GetAccel();
        ASSERT_TRUE(accel) << item->GetItemLabel();
        EXPECT_EQ(accel->GetFlags(), expected.accelFlags);
        EXPECT_EQ(accel->GetKeyCode(), expected.accelKey);
        delete accel;
    }
}

TEST_F(Window, HighlightedMenuItemShowsItsHelpInTheStatusBar)
{
    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->GetFieldsCount(), 1);
    EXPECT_EQ(status->GetName(), "ID_STATUSBAR1");
    EXPECT_TRUE(status->GetStatusText(0).empty());

    for (const auto& expected : MenuItems)
    {
        wxMenuItem* item = MenuItem(expected.title, expected.label);
        ASSERT_TRUE(item);
        wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, item->GetId(), item->GetMenu());
        frame->HandleWindowEvent(highlight);
        EXPECT_EQ(status->GetStatusText(0), wxString(expected.help));
        // ... in a field wide enough to show it whole.
        wxRect field;
        ASSERT_TRUE(status->GetFieldRect(0, field));
        EXPECT_GE(field.width, status->GetTextExtent(expected.help).x) << expected.help;
    }
}

// ----------------------------------------------------------------------------
// quit and about
// ----------------------------------------------------------------------------

class Commands : public FrameTest
{
};

struct CloseRoad
{
    const char* id;
    void (*take)(FrameTest&);
};

void PrintTo(const CloseRoad& road, std::ostream* os)
{
    *os << road.id;
}

class Closing : public FrameTest, public testing::WithParamInterface<CloseRoad>
{
public:
    static void PressAway(FrameTest& t) { Click(static_cast<Closing&>(t).away); }
    static void ChooseQuit(FrameTest& t)
    {
        Closing& self = static_cast<Closing&>(t);
        self.Choose(self.MenuItem("&File", "Konec"));
    }
};

TEST_P(Closing, DestroysTheFrameWithoutAskingAnything)
{
    {
        DismissingModalHook noBoxExpected(__FILE__, __LINE__, __func__);
        GetParam().take(*this);
    }
    SettleEvents();
    EXPECT_FALSE(frame) << "the main window is still alive";
}

INSTANTIATE_TEST_SUITE_P(Roads, Closing,
                         testing::Values(CloseRoad{"AwayButton", &Closing::PressAway},
                                         CloseRoad{"QuitMenuItem", &Closing::ChooseQuit}),
                         [](const testing::TestParamInfo<CloseRoad>& info) {
                             return std::string(info.param.id);
                         });

#if defined(__WXMSW__)
// Whether Windows went into menu mode, as seen by a timer that its menu loop
// runs, which also ends that mode so that the test goes on.
bool menuModeSeen = false;

void CALLBACK LeaveMenuMode(HWND, UINT, UINT_PTR, DWORD)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & GUI_INMENUMODE))
    {
        menuModeSeen = true;
        EndMenu();
    }
}

// Alt+F4 closes the frame through the menu item's accelerator; when Alt is
// released before the closed frame is gone, Windows asks it for its menu
// bar (SC_KEYMENU). A closing frame declines, so no menu keeps it open.
TEST_F(Commands, ClosingFrameOffersNoMenuBar)
{
    frame->Close(false);
    ASSERT_TRUE(wxTheApp->IsScheduledForDestruction(frame.get()));
    menuModeSeen = false;
    const UINT_PTR timer = SetTimer(NULL, 0, 100, LeaveMenuMode);
    SendMessageW(HWND(frame->GetHWND()), WM_SYSCOMMAND, SC_KEYMENU, 0);
    KillTimer(NULL, timer);
    EXPECT_FALSE(menuModeSeen) << "the closing frame went into menu mode";
    SettleEvents();
    EXPECT_FALSE(frame) << "the main window is still alive";
}
#endif

TEST_F(Commands, AboutShowsTheLongBuildInformation)
{
    const ShownBox box = BoxAfter([this] { Choose(MenuItem(L"Nápověda", "O programu")); });

    EXPECT_EQ(box.message, LinkedToolkit() + Platform + "-Unicode build");
    EXPECT_EQ(box.caption, "Welcome to...");
    ExpectOkCentred(box);
    EXPECT_TRUE(frame) << "about must not close the window";
}

TEST(BuildInfo, NamesTheToolkitLinkedAndInTheLongFormThePlatform)
{
    EXPECT_EQ(wxbuildinfo(short_f), LinkedToolkit());
    EXPECT_EQ(wxbuildinfo(long_f), LinkedToolkit() + Platform + "-Unicode build");
}

// What the program's own start-up did before the tests began: one main
// window, shown and made the top window, and every image format handler the
// toolkit has registered (a toolkit built without one of them fails here).
TEST(StartUp, ShowsOneMainWindowAndRegistersEveryImageFormat)
{
    int mainWindows = 0;
    for (wxWindowList::compatibility_iterator node = wxTopLevelWindows.GetFirst(); node;
         node = node->GetNext())
    {
        if (dynamic_cast<TollabyFrame*>(node->GetData()))
            ++mainWindows;
    }
    EXPECT_EQ(mainWindows, 1);
    wxWindow* top = wxTheApp->GetTopWindow();
    ASSERT_TRUE(dynamic_cast<TollabyFrame*>(top));
    EXPECT_TRUE(top->IsShown());

    std::set<wxString> names;
    for (wxList::compatibility_iterator node = wxImage::GetHandlers().GetFirst(); node;
         node = node->GetNext())
        names.insert(static_cast<wxImageHandler*>(node->GetData())->GetName());

    const std::set<wxString> expected = {
        "Windows bitmap file", "PNG file", "JPEG file", "TIFF file", "GIF file",
        "PNM file", "PCX file", "IFF file", "XPM file", "Windows icon file",
        "Windows cursor file", "Windows animated cursor file", "TGA file"};
    EXPECT_EQ(names, expected);
}

// ----------------------------------------------------------------------------
// soak
// ----------------------------------------------------------------------------

// Bytes the program holds on the heap now, from whichever allocator is in use.
size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__WINDOWS__)
    // The C runtime's heap, block by block.
    size_t used = 0;
    _HEAPINFO block = {};
    while (_heapwalk(&block) == _HEAPOK)
    {
        if (block._useflag == _USEDENTRY)
            used += block._size;
    }
    return used;
#else
    return mallinfo2().uordblks;
#endif
}

class Soak : public FrameTest
{
};

TEST_F(Soak, ThousandsOfGreetingsDoNotGrowTheHeap)
{
    name->SetValue(L"Žluťoučký kůň");
    const int rounds = 5;
    const int pressesPerRound = 1000;
    // Anything a first press sets up once for good is not a leak.
    for (int press = 0; press < 100; ++press)
        PressGreet();
    SettleEvents();

    const size_t before = HeapInUse();
    ASSERT_GT(before, 0u) << "the heap cannot be measured here";
    size_t after = before;
    for (int round = 1; round <= rounds; ++round)
    {
        for (int press = 0; press < pressesPerRound; ++press)
        {
            woman->SetValue(press % 2);
            PressGreet();
        }
        SettleEvents();
        after = HeapInUse();
        std::printf("after %d presses: %+ld bytes in use (%lu in all)\n",
                    round * pressesPerRound, long(after) - long(before),
                    (unsigned long)after);
    }
    // One lost greeting string per press would be over 300 KiB by now.
    EXPECT_LT(long(after) - long(before), 32 * 1024);
}

} // namespace

// ----------------------------------------------------------------------------
// the test application
// ----------------------------------------------------------------------------

// A toolkit assertion (an unmet modal expectation among them) fails the
// running test instead of opening an assertion dialog that would hang the run.
static void FailCurrentTest(const wxString& file, int line, const wxString& func,
                            const wxString& cond, const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "wxWidgets assertion in " << func << "(): " << cond << " " << msg;
}

// What the toolkit logs for the user (an error, a warning, a message) it
// shows as a box of its own, which would wait for a click no test gives: it
// fails the running test instead, or the run if it comes after the tests.
class FailingLog : public wxLog
{
public:
    static bool loggedAfterTheTests;

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override
    {
        if (level > wxLOG_Message)
            return;
        std::fprintf(stderr, "logged for the user: %s\n", static_cast<const char*>(msg.utf8_str()));
        if (testing::UnitTest::GetInstance()->current_test_info())
            ADD_FAILURE() << "logged for the user: " << msg;
        else
            loggedAfterTheTests = true;
    }
};
bool FailingLog::loggedAfterTheTests = false;

// The program's own application class and start-up, entered from the tests'
// main instead of the program's.
#undef wxIMPLEMENT_APP
#define wxIMPLEMENT_APP(app) wxIMPLEMENT_APP_NO_MAIN(app)
#include "TollabyApp.cpp"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
#if !defined(__WINDOWS__)
    // The program's own texts, whatever language the desktop speaks: its
    // start-up would otherwise translate them.
    setenv("LC_ALL", "C.UTF-8", 1);
#endif

    if (!wxEntryStart(argc, argv))
    {
        std::fprintf(stderr, "cannot initialise wxWidgets (is there a display?)\n");
        return 2;
    }
    wxSetAssertHandler(FailCurrentTest);
    delete wxLog::SetActiveTarget(new FailingLog);
    wxTheApp->CallOnInit();

    const int result = RUN_ALL_TESTS();

    wxTheApp->OnExit();
    wxEntryCleanup();
    return result != 0 || FailingLog::loggedAfterTheTests ? 1 : 0;
}
