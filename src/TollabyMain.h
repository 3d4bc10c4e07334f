/////////////////////////////////////////////////////////////////////////////
// Name:        TollabyMain.h
// Purpose:     Tollaby's main window
/////////////////////////////////////////////////////////////////////////////

#ifndef TOLLABYMAIN_H
#define TOLLABYMAIN_H

#include <wx/frame.h>
#if defined(__WXMSW__)
#include <wx/containr.h>
#endif

class wxButton;
class wxCheckBox;
class wxStaticText;
class wxStatusBar;
class wxTextCtrl;

enum wxbuildinfoformat
{
    short_f,
    long_f
};

// The wxWidgets version in use; the long form adds the platform and the
// character build, as shown in the about box.
wxString wxbuildinfo(wxbuildinfoformat format);

// GTK moves the keyboard focus between a frame's controls by itself. Windows
// leaves that to the toolkit, which does it only for windows with its
// navigation support: without it Tab never leaves the name field there.
#if defined(__WXMSW__)
typedef wxNavigationEnabled<wxFrame> TollabyFrameBase;
#else
typedef wxFrame TollabyFrameBase;
#endif

class TollabyFrame : public TollabyFrameBase
{
public:
    explicit TollabyFrame(wxWindow* parent, wxWindowID id = wxID_ANY);
    virtual ~TollabyFrame();

private:
    void OnQuit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnButton1Click(wxCommandEvent& event);
    void ShowBoxAfterPress(const wxString& message, const wxString& caption);
    void ShowBox(wxString message, wxString caption);
#if defined(__WXGTK__)
    void OnMaximize(wxMaximizeEvent& event);
    void OnSize(wxSizeEvent& event);
    // The smallest size, kept aside while the window is maximised.
    wxSize minSizeWhileMaximized = wxDefaultSize;
#endif
#if defined(__WXMSW__)
    void OnTabKey(wxKeyEvent& event);
    WXLRESULT MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) override;
#endif

    static const long ID_STATICTEXT1;
    static const long ID_TEXTCTRL1;
    static const long ID_CHECKBOX1;
    static const long ID_BUTTON1;
    static const long ID_BUTTON2;
    static const long idMenuQuit;
    static const long idMenuAbout;
    static const long ID_STATUSBAR1;

    // Owned by the window tree, not by the frame.
    wxButton* Button1;
    wxButton* Button2;
    wxCheckBox* Zena_zaskrtnuti;
    wxStaticText* StaticText1;
    wxStatusBar* StatusBar1;
    wxTextCtrl* TextCtrl1;

    wxDECLARE_EVENT_TABLE();
};

#endif // TOLLABYMAIN_H
