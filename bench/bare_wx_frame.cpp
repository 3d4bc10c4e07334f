// The floor under Tollaby within wxWidgets: the same toolkit bringing up
// one empty frame and nothing else.

#include <wx/app.h>
#include <wx/frame.h>

class BareApp : public wxApp
{
public:
    bool OnInit() override
    {
        (new wxFrame(NULL, wxID_ANY, wxEmptyString))->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP(BareApp);
