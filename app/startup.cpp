// The start routine's object creation, shared by main() and the end-to-end tests.
#include "app/startup.h"

#include "app/tform2.h"
#include "core/appcontext.h"
#include "data/datimp.h"
#include "data/querymodels.h"
#include "data/tform25.h"
#include "data/tform5.h"
#include "db/datamodule.h"
#include "fitting/tform3.h"
#include "results/tform4.h"

namespace tarno {

bool createProgramObjects()
{
    // The main window's start-up runs before any other object exists and uses none of them.
    Form2 = new TForm2;
    registerWindow(QStringLiteral("Form2"), Form2);
    const double factor = Form2->stbv;
    datimp = new Tdatimp(factor);
    registerWindow(QStringLiteral("datimp"), datimp);
    DataModule1 = new TDataModule1;
    Form25 = new TForm25(factor);
    registerWindow(QStringLiteral("Form25"), Form25);
    Form3 = new TForm3(factor);
    registerWindow(QStringLiteral("Form3"), Form3);
    Form4 = new TForm4(factor);
    registerWindow(QStringLiteral("Form4"), Form4);
    Form5 = new TForm5(factor);
    registerWindow(QStringLiteral("Form5"), Form5);
    DataModule1->setFittingLists(Form3->treatments, Form3->modsel);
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
