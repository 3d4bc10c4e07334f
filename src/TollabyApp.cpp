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

#include <cstdlib>
#include <cstring>
#if defined(__WXGTK__)
#include <wx/iconbndl.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include <glib.h>

// The window's icon, each size a PNG compiled in by the build: windowIcons.
#include "window-icons.inc"
#endif

// Supplies the platform's entry point (main or WinMain) and the factory that
// creates the one TollabyApp of the process.
wxIMPLEMENT_APP(TollabyApp);

#if !defined(__WINDOWS__)
// Whether the environment names a language for messages, as the C library
// reads it: C and POSIX name none.
static bool TheEnvironmentNamesALanguage()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(variable);
        if (value && *value)
            return std::strcmp(value, "C") != 0 && std::strncmp(value, "C.", 2) != 0 &&
                   std::strcmp(value, "POSIX") != 0;
    }
    return false;
}
#endif

// The toolkit leaves the process in the C locale, and so in English, until
// the program asks for another: the program speaks the user's language, and
// so do the toolkit and GTK, where the system has that locale. Where it has
// not, or under C, nothing changes, and a language with no catalogue of ours
// shows the program's own texts. (Under C the toolkit is not even asked:
// looking the language up costs a user who has none some milliseconds.)
static void SpeakTheUsersLanguage(wxLocale& locale)
{
#if !defined(__WINDOWS__)
    if (!TheEnvironmentNamesALanguage())
        return;
#endif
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

// On X11 the window carries its own icon, which title bars, task lists and
// switchers draw; a Wayland window has none (the compositor shows the
// entry's, found by the application id), and nothing is made for it there
// (where the toolkit tells: 3.0 does not).
// It is given once the window is up: decoding it makes the user wait for
// the window no longer.
static void GiveTheWindowItsIcon(wxTopLevelWindow* window)
{
#if wxCHECK_VERSION(3, 2, 0)
    if (wxGetDisplayInfo().type == wxDisplayWayland)
        return;
#endif
    wxIconBundle icons;
    for (const auto& png : windowIcons)
    {
        wxMemoryInputStream data(png.png, png.size);
        const wxImage image(data, wxBITMAP_TYPE_PNG);
        wxIcon icon;
        if (image.IsOk())
            icon.CopyFromBitmap(wxBitmap(image));
        if (icon.IsOk())
            icons.AddIcon(icon);
    }
    if (!icons.IsEmpty())
        window->SetIcons(icons);
}

static void GiveTheWindowItsIconOnceShown(wxTopLevelWindow* window)
{
    window->CallAfter([window] { GiveTheWindowItsIcon(window); });
}
#else
// On Windows the program's resources carry its icon.
static void NameTheProgramAsTheDesktopKnowsIt()
{
}

static void GiveTheWindowItsIconOnceShown(wxTopLevelWindow*)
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
    Frame->Show(true);
    SetTopWindow(Frame);
    GiveTheWindowItsIconOnceShown(Frame);

    return true;
}
