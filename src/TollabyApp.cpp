/////////////////////////////////////////////////////////////////////////////
// Name:        TollabyApp.cpp
// Purpose:     Tollaby's start-up: declares the application to wxWidgets
/////////////////////////////////////////////////////////////////////////////

#include "TollabyApp.h"
#include "TollabyMain.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#if defined(__WXGTK__)
#include <wx/artprov.h>
#include <wx/iconbndl.h>
#include <wx/filefn.h>

#include <glib.h>
#endif

// Supplies the platform's entry point (main or WinMain) and the factory that
// creates the one TollabyApp of the process.
wxIMPLEMENT_APP(TollabyApp);

// The toolkit leaves the process in the C locale, and so in English, until
// the program asks for another: the program speaks the user's language, and
// so do the toolkit and GTK, where the system has that locale. Where it has
// not, or under C, nothing changes, and a language with no catalogue of ours
// shows the program's own texts.
static void SpeakTheUsersLanguage(wxLocale& locale)
{
    const int language = wxLocale::GetSystemLanguage();
    if (language == wxLANGUAGE_UNKNOWN || !wxLocale::IsAvailable(language))
        return;
    locale.Init(language, wxLOCALE_DONT_LOAD_DEFAULT);

    wxTranslations* translations = wxTranslations::Get();
#if defined(__WINDOWS__)
    // Unpacked and run from anywhere: the catalogues travel inside the program.
    translations->SetLoader(new wxResourceTranslationsLoader);
#else
    // Run from its build tree, the program's catalogue lies beside it;
    // installed, where the toolkit looks anyway.
    const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(program.GetPath() + wxT("/locale"));
#endif
    translations->AddStdCatalog();
    translations->AddCatalog(wxT("tollaby"));
}

#if defined(__WXGTK__)
// The desktop knows Tollaby by its application id: its entry
// (cz.tollaby.Tollaby.desktop) and its icon are named so. A GTK window
// gives the desktop the program's name as GLib has it (the Wayland
// application id, the X11 WM_CLASS), which is otherwise the command's.
static const char applicationId[] = "cz.tollaby.Tollaby";

static void NameTheProgramAsTheDesktopKnowsIt()
{
    g_set_prgname(applicationId);
}

// Its icon, in each size it comes in, from the icon theme, where the package
// installs it; run from its build tree, from the copy beside the program.
// (Where the desktop finds the entry by the application id, as on Wayland,
// it shows the entry's.)
static void GiveTheWindowItsIcon(wxTopLevelWindow* window)
{
    const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    wxIconBundle icons;
    for (int size : sizes)
    {
        wxIcon icon = wxArtProvider::GetIcon(wxArtID(applicationId), wxART_FRAME_ICON,
                                             wxSize(size, size));
        const wxString beside = wxString::Format(wxT("%s/icons/%dx%d/%s.png"), program.GetPath(),
                                                 size, size, applicationId);
        if (!icon.IsOk() && wxFileExists(beside))
            icon.LoadFile(beside, wxBITMAP_TYPE_PNG);
        if (icon.IsOk())
            icons.AddIcon(icon);
    }
    if (!icons.IsEmpty())
        window->SetIcons(icons);
}
#else
// On Windows the program's resources carry its icon.
static void NameTheProgramAsTheDesktopKnowsIt()
{
}

static void GiveTheWindowItsIcon(wxTopLevelWindow*)
{
}
#endif

// The base OnInit is deliberately not called: it would run the standard
// command-line parser, and Tollaby takes no arguments, so it neither uses nor
// rejects any.
bool TollabyApp::OnInit()
{
    SpeakTheUsersLanguage(locale);
    wxInitAllImageHandlers();
    NameTheProgramAsTheDesktopKnowsIt();

    TollabyFrame* Frame = new TollabyFrame(NULL, wxID_ANY);
    GiveTheWindowItsIcon(Frame);
    Frame->Show(true);
    SetTopWindow(Frame);

    return true;
}
