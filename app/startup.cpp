// The start routine's object creation, shared by main() and the end-to-end tests.
#include "app/startup.h"

#include "db/datamodule.h"
#include "gui/datimp.h"
#include "gui/fittinglists.h"
#include "gui/querymodels.h"
#include "gui/tform2.h"
#include "gui/tform25.h"
#include "gui/tform3.h"
#include "gui/tform4.h"
#include "gui/tform5.h"

namespace tarno {

bool createProgramObjects()
{
    // The main window's start-up runs before any other object exists and uses none of them.
    Form2 = new TForm2;
    const double factor = Form2->stbv;
    datimp = new Tdatimp(factor);
    DataModule1 = new TDataModule1;
    Form25 = new TForm25(factor);
    Form3 = new TForm3(factor);
    Form4 = new TForm4(factor);
    Form5 = new TForm5(factor);
    showFittingLists(*DataModule1, Form3->treatments, Form3->modsel);
    return !Form2->startupAborted();
}

void destroyProgramObjects()
{
    delete Form5;
    Form5 = nullptr;
    delete Form4;
    Form4 = nullptr;
    delete Form3;
    Form3 = nullptr;
    delete Form25;
    Form25 = nullptr;
    // The grid models outlive the windows; they must go before the connection they were read on.
    releaseQueryModels();
    delete DataModule1;
    DataModule1 = nullptr;
    delete datimp;
    datimp = nullptr;
    delete Form2;
    Form2 = nullptr;
}

} // namespace tarno
