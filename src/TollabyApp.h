/////////////////////////////////////////////////////////////////////////////
// Name:        TollabyApp.h
// Purpose:     Tollaby's application class
/////////////////////////////////////////////////////////////////////////////

#ifndef TOLLABYAPP_H
#define TOLLABYAPP_H

#include <wx/app.h>
#include <wx/intl.h>

class TollabyApp : public wxApp
{
public:
    bool OnInit() override;

private:
    // The user's language, for as long as the program runs.
    wxLocale locale;
};

wxDECLARE_APP(TollabyApp);

#endif // TOLLABYAPP_H
