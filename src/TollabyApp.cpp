/////////////////////////////////////////////////////////////////////////////
// Name:        TollabyApp.cpp
// Purpose:     Tollaby's start-up: declares the application to wxWidgets
/////////////////////////////////////////////////////////////////////////////

#include "TollabyApp.h"
#include "TollabyMain.h"

#include <wx/image.h>

// Supplies the platform's entry point (main or WinMain) and the factory that
// creates the one TollabyApp of the process.
wxIMPLEMENT_APP(TollabyApp);

// The base OnInit is deliberately not called: it would run the standard
// command-line parser, and Tollaby takes no arguments, so it neither uses nor
// rejects any.
bool TollabyApp::OnInit()
{
    wxInitAllImageHandlers();

    TollabyFrame* Frame = new TollabyFrame(NULL, wxID_ANY);
    Frame->Show(true);
    SetTopWindow(Frame);

    return true;
}
