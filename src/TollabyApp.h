/////////////////////////////////////////////////////////////////////////////
// Name:        TollabyApp.h
// Purpose:     Tollaby's application class
/////////////////////////////////////////////////////////////////////////////

#ifndef TOLLABYAPP_H
#define TOLLABYAPP_H

#include <wx/app.h>

class TollabyApp : public wxApp
{
public:
    bool OnInit() override;
};

wxDECLARE_APP(TollabyApp);

#endif // TOLLABYAPP_H
