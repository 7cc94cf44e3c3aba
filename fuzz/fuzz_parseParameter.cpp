// The poll-reply parser on arbitrary reply text: no crash, at most one record per reply, and a
// reply that is not accepted (fewer than 17 fields, or an unknown function) changes nothing.
#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/DataBase.h"
#include "Models/LcrData.h"
#include "Models/Logs.h"
#include "Models/SerialDataVo.h"
#include "Models/StructuredLog.h"
#include "ViewModels/MainWindowViewModel.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Velmora;
using Models::Data;
using Models::DataBase;
using Models::LcrData;
using Models::SerialDataVo;
using ViewModels::MainWindowViewModel;

namespace {

// Built once per process: the view model starts threads and lists ports. It ends, threads and
// all, before the process's static objects (the run log it drains among them) are destroyed.
MainWindowViewModel* g_vm = nullptr;

void endViewModel()
{
    delete g_vm;
    g_vm = nullptr;
}

[[noreturn]] void fail(const char* what, const QString& value)
{
    std::fprintf(stderr, "fuzz_parseParameter: %s\nValue: %s\n", what, value.toUtf8().toPercentEncoding().constData());
    std::abort();
}

QStringList captions()
{
    return {g_vm->MainLeftUnitName(), g_vm->SecLeftUnitName(), g_vm->MainUnitName(), g_vm->SecUnitName(),
            g_vm->MainRetName(),      g_vm->SecRetName(),      g_vm->ModuleName(),   g_vm->ArgsName(),
            g_vm->CycleName(),        g_vm->StdName(),         g_vm->RongXianName(), g_vm->ResultName(),
            Data::StdName,            Data::StdUnitName,       Data::RongXianName,   Data::Selector};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Models::StructuredLog::SetConsoleEnabled(false);
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    Models::Config::Instance().SetCurPath(dir.path());
    Models::Config::Instance().Load();
    Data::InitData();
    Models::Logs::Instance();
    g_vm = new MainWindowViewModel;
    // Registered after every static the view model uses was made, so it runs before they go.
    std::atexit(endViewModel);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SerialDataVo request(QStringLiteral("FETCh?"), QStringLiteral("defaultFunc"), QStringLiteral("query"));
    request.Value = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)) + QStringLiteral(",,,");
    // Accepted: 17 fields or more and a known function in field 2.
    const bool acceptable = request.Value.count(QLatin1Char(',')) >= 16 &&
                            Data::CheckModule(request.Value.section(QLatin1Char(','), 2, 2));

    const QStringList before = acceptable ? QStringList() : captions();
    g_vm->parseParameter(request);

    auto& queue = DataBase::WriteQueue();
    const size_t records = queue.Count();
    LcrData record;
    while (queue.TryDequeue(record)) {
    }
    if (records > 1)
        fail("one reply gave more than one record", request.Value);
    if (!acceptable && (records != 0 || captions() != before || !request.Type.isEmpty()))
        fail("an ignored reply changed something", request.Value);
    if (records == 1 && (QString(record.Module) != request.Value.section(QLatin1Char(','), 2, 2) || QString(record.show_main_unit) != g_vm->MainLeftUnitName()))
        fail("the record disagrees with the reply or the captions", request.Value);
    return 0;
}
