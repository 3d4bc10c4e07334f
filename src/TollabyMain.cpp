/////////////////////////////////////////////////////////////////////////////
// Name:        TollabyMain.cpp
// Purpose:     Tollaby's main window: asks for a name and greets its owner
/////////////////////////////////////////////////////////////////////////////

#include "TollabyMain.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/version.h>
#include <wx/versioninfo.h>

// ----------------------------------------------------------------------------
// build information
// ----------------------------------------------------------------------------

wxString wxbuildinfo(wxbuildinfoformat format)
{
    // The library actually loaded, which may be newer than our headers.
    wxString wxbuild(wxGetLibraryVersionInfo().GetVersionString());

    if (format == long_f)
    {
#if defined(__WINDOWS__)
        wxbuild << wxT("-Windows");
#elif defined(__APPLE__)
        wxbuild << wxT("-Mac");
#elif defined(__LINUX__)
        wxbuild << wxT("-Linux");
#elif defined(__UNIX__)
        wxbuild << wxT("-Unix");
#endif

#if wxUSE_UNICODE
        wxbuild << wxT("-Unicode build");
#else
        wxbuild << wxT("-ANSI build");
#endif
    }

    return wxbuild;
}

// ----------------------------------------------------------------------------
// limits
// ----------------------------------------------------------------------------

// Longer than any name, and short enough that the greeting box stays a size
// every toolkit can draw: GTK on Wayland brings the program down on a box
// wider than 65535 pixels, which a name of some ten thousand letters without
// a space would ask for.
const int maxNameLength = 255;

// ----------------------------------------------------------------------------
// identifiers
// ----------------------------------------------------------------------------

// Drawn from the toolkit during static initialisation, in this order, so that
// they never collide with each other or with the toolkit's reserved ones.
const long TollabyFrame::ID_STATICTEXT1 = wxNewId();
const long TollabyFrame::ID_TEXTCTRL1 = wxNewId();
const long TollabyFrame::ID_CHECKBOX1 = wxNewId();
const long TollabyFrame::ID_BUTTON1 = wxNewId();
const long TollabyFrame::ID_BUTTON2 = wxNewId();
const long TollabyFrame::idMenuQuit = wxNewId();
const long TollabyFrame::idMenuAbout = wxNewId();
const long TollabyFrame::ID_STATUSBAR1 = wxNewId();

// Every handler is connected at run time in the constructor; the table only
// chains the frame to its base class's.
wxBEGIN_EVENT_TABLE(TollabyFrame, TollabyFrameBase)
wxEND_EVENT_TABLE()

// ----------------------------------------------------------------------------
// construction
// ----------------------------------------------------------------------------

TollabyFrame::TollabyFrame(wxWindow* parent, wxWindowID id)
{
    // Every item gets the same share of its cell, centred with a 5 px border.
    const int itemFlags = wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL;
    const int itemBorder = 5;

    Create(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_FRAME_STYLE, wxT("id"));

    wxGridSizer* GridSizer1 = new wxGridSizer(3, 1, 0, 0);
    wxGridSizer* GridSizer2 = new wxGridSizer(1, 2, 0, 0);

    // The prompt is created right before the field so that GTK labels the
    // field with it for screen readers.
    StaticText1 = new wxStaticText(this, ID_STATICTEXT1, wxT("Zadej své jméno:"),
                                   wxDefaultPosition, wxDefaultSize, 0,
                                   wxT("ID_STATICTEXT1"));
    GridSizer2->Add(StaticText1, 1, itemFlags, itemBorder);
    TextCtrl1 = new wxTextCtrl(this, ID_TEXTCTRL1, wxEmptyString,
                               wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, wxT("ID_TEXTCTRL1"));
    TextCtrl1->SetMaxLength(maxNameLength);
    GridSizer2->Add(TextCtrl1, 1, itemFlags, itemBorder);
    GridSizer1->Add(GridSizer2, 1, itemFlags, itemBorder);

    Zena_zaskrtnuti = new wxCheckBox(this, ID_CHECKBOX1, wxT("Žena"),
                                     wxDefaultPosition, wxDefaultSize, 0,
                                     wxDefaultValidator, wxT("ID_CHECKBOX1"));
    Zena_zaskrtnuti->SetValue(false);
    GridSizer1->Add(Zena_zaskrtnuti, 1, itemFlags, itemBorder);

    wxGridSizer* GridSizer3 = new wxGridSizer(1, 2, 0, 0);
    Button1 = new wxButton(this, ID_BUTTON1, wxT("Klikni si"),
                           wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, wxT("ID_BUTTON1"));
    GridSizer3->Add(Button1, 1, itemFlags, itemBorder);
    Button2 = new wxButton(this, ID_BUTTON2, wxT("Pryč"),
                           wxDefaultPosition, wxDefaultSize, 0,
                           wxDefaultValidator, wxT("ID_BUTTON2"));
    GridSizer3->Add(Button2, 1, itemFlags, itemBorder);
    GridSizer1->Add(GridSizer3, 1, itemFlags, itemBorder);
    SetSizer(GridSizer1);

    wxMenuBar* MenuBar1 = new wxMenuBar();
    wxMenu* Menu1 = new wxMenu();
    wxMenuItem* MenuItem1 = new wxMenuItem(Menu1, idMenuQuit, wxT("Konec\tAlt-F4"),
                                           wxT("Ukončí aplikaci"), wxITEM_NORMAL);
    Menu1->Append(MenuItem1);
    MenuBar1->Append(Menu1, _("&File"));
    wxMenu* Menu2 = new wxMenu();
    wxMenuItem* MenuItem2 = new wxMenuItem(Menu2, idMenuAbout, wxT("O programu\tF1"),
                                           wxT("Zobrazí informaci o aplikaci"),
                                           wxITEM_NORMAL);
    Menu2->Append(MenuItem2);
    MenuBar1->Append(Menu2, wxT("Nápověda"));
    SetMenuBar(MenuBar1);

    StatusBar1 = new wxStatusBar(this, ID_STATUSBAR1, 0, wxT("ID_STATUSBAR1"));
    static const int __wxStatusBarWidths_1[1] = {-1};
    static const int __wxStatusBarStyles_1[1] = {wxSB_NORMAL};
    StatusBar1->SetFieldsCount(1, __wxStatusBarWidths_1);
    StatusBar1->SetStatusStyles(1, __wxStatusBarStyles_1);
    SetStatusBar(StatusBar1);

    // Open at the smallest size that shows everything, and never go below it.
    GridSizer1->Fit(this);
    GridSizer1->SetSizeHints(this);

    Connect(ID_BUTTON1, wxEVT_BUTTON,
            wxCommandEventHandler(TollabyFrame::OnButton1Click), NULL, this);
    Connect(ID_BUTTON2, wxEVT_BUTTON,
            wxCommandEventHandler(TollabyFrame::OnQuit), NULL, this);
    Connect(idMenuQuit, wxEVT_MENU,
            wxCommandEventHandler(TollabyFrame::OnQuit), NULL, this);
    Connect(idMenuAbout, wxEVT_MENU,
            wxCommandEventHandler(TollabyFrame::OnAbout), NULL, this);
#if defined(__WXMSW__)
    Connect(wxEVT_CHAR_HOOK, wxKeyEventHandler(TollabyFrame::OnTabKey), NULL, this);
#endif
#if defined(__WXGTK__)
    Connect(wxEVT_MAXIMIZE, wxMaximizeEventHandler(TollabyFrame::OnMaximize), NULL, this);
    Connect(wxEVT_SIZE, wxSizeEventHandler(TollabyFrame::OnSize), NULL, this);
#endif
}

TollabyFrame::~TollabyFrame()
{
}

// ----------------------------------------------------------------------------
// commands
// ----------------------------------------------------------------------------

// The closed frame is destroyed at the toolkit's next idle time, and GTK
// starts idle time again only after an input event. A press that comes with
// none, as assistive technology or voice control presses a button, would
// leave the window up until the user next moved the mouse.
void TollabyFrame::OnQuit(wxCommandEvent& WXUNUSED(event))
{
    Close(false);
    wxWakeUpIdle();
}

void TollabyFrame::OnAbout(wxCommandEvent& WXUNUSED(event))
{
    wxString msg = wxbuildinfo(long_f);
    ShowBoxAfterPress(msg, _("Welcome to..."));
}

// A press may come from assistive technology (a screen reader, voice control,
// switch access), and GTK's accessibility bridge runs it inside its handling
// of the message that asked for it. A modal box run there would keep the
// bridge from answering anyone while the box is open: a screen reader could
// not read the box, and a key pressed in it would wait on the bridge for
// ever. So a command only decides what to show, and the box opens once the
// press has returned to the event loop.
void TollabyFrame::ShowBoxAfterPress(const wxString& message, const wxString& caption)
{
    CallAfter(&TollabyFrame::ShowBox, message, caption);
}

void TollabyFrame::ShowBox(wxString message, wxString caption)
{
    wxMessageBox(message, caption, wxOK | wxCENTRE, NULL, -1, -1);
}

#if defined(__WXMSW__)
// Windows hands Tab to the focused control, and only the text field turns it
// into a move of the focus by itself; the check box and the buttons would
// keep it. Every key passes through here first, so Tab moves on from any
// control, and Shift+Tab back. Ctrl+Tab does the same, as in any Windows
// dialog and on GTK: it is how a user leaves a control that keeps Tab.
void TollabyFrame::OnTabKey(wxKeyEvent& event)
{
    wxWindow* focus = FindFocus();
    const bool tab = event.GetKeyCode() == WXK_TAB &&
                     (event.GetModifiers() & ~(wxMOD_SHIFT | wxMOD_CONTROL)) == 0;
    if (!tab || !focus || focus->GetParent() != this)
    {
        event.Skip();
        return;
    }
    focus->Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward
                                      : wxNavigationKeyEvent::IsForward);
}

// A closed frame lives on until the toolkit's next idle time. Alt+F4 closes
// it through the "Konec" item's accelerator, which keeps the F4 from
// Windows; when the program cannot reach idle time before Alt is released
// (a slow or busy machine), Windows takes that for Alt pressed alone, a
// wish for the menu bar, and keeps the window open with "File" highlighted
// until Escape. A frame that is closing has no menu to offer.
WXLRESULT TollabyFrame::MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam)
{
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU && wxTheApp &&
        wxTheApp->IsScheduledForDestruction(this))
    {
        return 0;
    }
    return TollabyFrameBase::MSWWindowProc(message, wParam, lParam);
}
#endif

#if defined(__WXGTK__)
// Where GTK draws the window's frame itself (GNOME on Wayland), the toolkit
// gives GTK the smallest size with the frame's shadow in it, and GTK takes
// the shadow off again only while the window has one. A maximised window
// has none, so it tells the compositor a smallest size a shadow wider than
// the window it had, and the compositor restores it that much larger. The
// smallest size means nothing while the window fills the screen: it is left
// out until the window is restored, and then given back as it was.
void TollabyFrame::OnMaximize(wxMaximizeEvent& event)
{
    if (!minSizeWhileMaximized.IsFullySpecified())
    {
        minSizeWhileMaximized = GetMinSize();
        SetMinSize(wxDefaultSize);
    }
    event.Skip();
}

void TollabyFrame::OnSize(wxSizeEvent& event)
{
    if (minSizeWhileMaximized.IsFullySpecified() && !IsMaximized())
    {
        SetMinSize(minSizeWhileMaximized);
        minSizeWhileMaximized = wxDefaultSize;
    }
    event.Skip();
}
#endif

// The name is shown exactly as typed: it is passed to the box as data, never
// as a format string or markup.
void TollabyFrame::OnButton1Click(wxCommandEvent& WXUNUSED(event))
{
    if (TextCtrl1->GetLineLength(0) == 0)
    {
        ShowBoxAfterPress(wxT("Nezadal jsi žádné jméno"), wxT("Upozornění"));
        return;
    }

    wxString text = Zena_zaskrtnuti->IsChecked() ? wxT("Vážená paní ")
                                                 : wxT("Vážený pan ");
    text << TextCtrl1->GetLineText(0);
    ShowBoxAfterPress(text, wxT("Oslovení"));
}
