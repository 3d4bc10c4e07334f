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

// The base OnInit is deliberately not called: it would run the standard
// command-line parser, and Tollaby takes no arguments, so it neither uses nor
// rejects any.
bool TollabyApp::OnInit()
{
    SpeakTheUsersLanguage(locale);
    wxInitAllImageHandlers();

    TollabyFrame* Frame = new TollabyFrame(NULL, wxID_ANY);
    Frame->Show(true);
    SetTopWindow(Frame);

    return true;
}
