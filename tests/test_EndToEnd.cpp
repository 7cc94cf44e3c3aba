// The whole program through its real windows, against the simulated instrument on a
// pseudo-terminal: connect, poll, the parameter buttons, the nominal dialog, the records window
// (query, delete), the export dialog, and the exit path. Plus the built executable's own exit on
// SIGTERM.
#include "ExcelTestSupport.h"
#include "QStringPrinter.h"
#include "WaitWithEvents.h"

#include "Models/Config.h"
#include "Models/Data.h"
#include "Models/ForegroundThreads.h"
#include "Models/Logs.h"
#include "Models/StructuredLog.h"
#include "Platform/MessageBox.h"
#include "ViewModels/MainWindowViewModel.h"
#include "Views/DataViewWindow.h"
#include "Views/ExportWindow.h"
#include "Views/MainWindow.h"
#include "Views/OptionalDateTimeEdit.h"
#include "Views/PopConfirm.h"
#include "Views/StdRongXianWindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <ostream>


namespace {

using namespace Velmora;
using Models::Config;
using Models::StructuredLog;

// The UTF-8 byte order mark; the settings file the program writes is expected to begin with these
// three bytes.
const QByteArray kBom("\xEF\xBB\xBF", 3);
// The path is fixed at compile time from the build-directory macro, so the simulator must be built
// before this test runs.
const QString kSimulator = QStringLiteral(VELMORA_BINARY_DIR "/tools/instrument-sim/instrument-sim");

// An unopenable file gives an empty array, so checks on its content fail instead of reading
// anything.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keys of one section of an INI text, in file order ("name = value" lines).
QMap<QString, QString> iniSection(const QString& text, const QString& section)
{
    QMap<QString, QString> keys;
    bool inside = false;
    // Splits on CRLF only, which is why callers first check that every line end in the file is
    // CRLF.
    for (const QString& raw : text.split(QStringLiteral("\r\n"))) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            // Any header line resets the flag, so keys are collected only until the next section
            // starts; a repeated key keeps its last value.
            inside = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // eq > 0 skips lines without '=' and lines whose key would be empty.
        if (inside && eq > 0)
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

// The simulated meter as a child process, tracing its traffic (--verbose) on standard error.
class Simulator {
public:
    // Returns true only once the process has started within 5 s and the link path exists within 10
    // s, so the program never opens a port that is not there yet.
    bool Start(const QString& link)
    {
        _process.start(kSimulator, {QStringLiteral("--link"), link, QStringLiteral("--verbose")});
        if (!_process.waitForStarted(5000))
            return false;
        return Tests::WaitWithEvents([&] { return QFileInfo::exists(link); }, 10000);
    }
    // Terminate first and kill only if the process has not ended within 5 s, then wait again so
    // the process is reaped before QProcess is destroyed.
    ~Simulator()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(5000))
                _process.kill();
            _process.waitForFinished(5000);
        }
    }
    // Everything the meter received and answered so far.
    QString Trace()
    {
        // readAllStandardError returns only bytes not read before, so each call appends to _trace,
        // and Received still finds lines from earlier calls.
        _trace += _process.readAllStandardError();
        return QString::fromUtf8(_trace);
    }
    // Matching the "< " prefix and the newline means only a whole received line counts, so
    // "VOLTage" does not match a received "BIAS:VOLTage".
    bool Received(const QString& line) { return Trace().contains(QStringLiteral("< ") + line + u'\n'); }

private:
    QProcess _process;
    QByteArray _trace;
};

class EndToEndTest : public ::testing::Test {
protected:
    // Each test runs with a fresh temporary directory as current directory, since settings and
    // logs are read and written relative to it. canonicalPath resolves symlinks, so the link path
    // equals the port name the program shows.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        work = QDir(tmp.path()).canonicalPath();
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work));
    }
    // Undoes every global change a test may make: the message-box handler, console logging, the
    // log observer and the current directory. It runs even after a failed ASSERT in the test body.
    void TearDown() override
    {
        Platform::MessageBox::SetHandler({});
        StructuredLog::SetConsoleEnabled(true);
        if (observer >= 0)
            StructuredLog::RemoveObserver(observer);
        QDir::setCurrent(previous);
    }

    QTemporaryDir tmp;
    QString work;
    QString previous;
    // -1 means no observer is registered, so TearDown removes nothing.
    int observer = -1;
};

// Uses EXPECT rather than ASSERT so the function can return a value; callers that go on to
// dereference the result add their own ASSERT_NE.
template <typename T>
T* child(QWidget* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    // A hidden or disabled button would silently drop the click, so the test stops here instead.
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

// Select-all then Backspace clears the old text with keystrokes, so the box's editing signals fire
// as they would for an operator; an empty text leaves the box cleared.
void typeInto(QLineEdit* box, const QString& text)
{
    ASSERT_NE(box, nullptr);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
    ASSERT_EQ(box->text(), text);
}

// Presses a command button whose caption goes away while its task runs, and waits for the task's end.
bool runAndWait(QPushButton* button, int timeoutMs = 15000)
{
    // The idle caption is taken before the click so the second wait knows what to return to.
    const QString idle = button->text();
    QTest::mouseClick(button, Qt::LeftButton);
    // The first wait proves the task started (button disabled or caption changed); without it the
    // idle check would pass at once, before the task began. False if either phase times out.
    return Tests::WaitWithEvents([&] { return !button->isEnabled() || button->text() != idle; }, timeoutMs) &&
           Tests::WaitWithEvents([&] { return button->isEnabled() && button->text() == idle; }, timeoutMs);
}

QString cellText(QAbstractItemModel* model, int row, int column)
{
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

TEST_F(EndToEndTest, OperatorRoadThroughTheWindows)
{
    // One second before the test starts; the records query's start bound is set from it, so it
    // covers every reading this test stores.
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    const QString link = work + QStringLiteral("/meter");
    Simulator meter;
    ASSERT_TRUE(meter.Start(link)) << "instrument-sim did not start: " << kSimulator.toStdString();

    // The operator's settings: the simulated meter as the port last chosen, a quick poll.
    {
        QFile ini(work + QStringLiteral("/env.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(kBom + QStringLiteral("[serial]\r\nname = %1\r\n[test]\r\nsend_cycle = 100\r\n").arg(link).toUtf8());
    }

    QStringList boxes;
    // Message boxes are collected instead of shown; the test ends by requiring that none appeared.
    Platform::MessageBox::SetHandler([&boxes](const QString& text) { boxes << text; });
    std::mutex eventsMutex;
    QStringList errors;
    std::atomic<int> stored{0};
    // The counter is atomic and the error list is locked, so the callback stays correct whatever
    // thread logs the message.
    observer = StructuredLog::AddObserver([&](Models::LogLevel level, const QString& message) {
        // Each stored reading logs this message, so stored counts readings queued for the
        // database.
        if (message.startsWith(QStringLiteral("begin wwrite db to queue")))
            ++stored;
        if (level == Models::LogLevel::Error) {
            std::lock_guard lock(eventsMutex);
            errors << message;
        }
    });

    StructuredLog::SetConsoleEnabled(false);  // the log file under logs/ keeps everything

    // Start-up as App::Initialize and App::OnFrameworkInitializationCompleted do it.
    StructuredLog::Configure(work);
    Config& config = Config::Instance();
    config.SetCurPath(work);
    ASSERT_NO_THROW(config.Load());
    Models::Data::InitData();
    Models::Logs::Instance();
    qApp->setStyle(QStringLiteral("Fusion"));
    // A global flag that closing the main window clears; the test sets it back to true at the end
    // so later tests start in the running state.
    Config::IsRunning = true;

    // Owned by the test and deleted only after the window has been destroyed.
    auto* viewModel = new ViewModels::MainWindowViewModel();
    auto window = std::make_unique<Views::MainWindow>();
    window->SetDataContext(viewModel);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // The port: the simulated meter, shown in the port list as the port last chosen.
    auto* ports = child<QComboBox>(window.get(), QStringLiteral("ComboBox1"));
    ASSERT_NE(ports, nullptr);
    // Showing the link as current text proves the serial name from env.ini was loaded and offered
    // as the last port chosen.
    ASSERT_TRUE(Tests::WaitWithEvents([&] { return ports->currentText() == link; })) << ports->currentText().toStdString();

    auto* open = child<QPushButton>(window.get(), QStringLiteral("ClickBtnCommand"));
    ASSERT_EQ(open->text(), QStringLiteral("Open"));
    click(open);
    // The caption turns from Open to Close once the connection is up.
    ASSERT_TRUE(Tests::WaitWithEvents([&] { return open->text() == QStringLiteral("Close"); }));

    auto* cycle = child<QLabel>(window.get(), QStringLiteral("CycleName"));
    auto* mainValue = child<QLabel>(window.get(), QStringLiteral("MainRetName"));
    auto* logBox = window->findChild<QPlainTextEdit*>(QStringLiteral("LogBox"));
    ASSERT_NE(logBox, nullptr);
    // A shown value together with the cycle caption means at least one poll reply was parsed; on
    // failure the log box text is printed.
    ASSERT_TRUE(Tests::WaitWithEvents([&] { return !mainValue->text().isEmpty() && cycle->text() == QStringLiteral("1kHz"); }))
        << "no reading shown; log box: " << logBox->toPlainText().toStdString();
    // The colon here is a full-width character, so the match follows the program's log text
    // exactly.
    EXPECT_TRUE(logBox->toPlainText().contains(QStringLiteral("connecting to ：") + link));

    // The nominal dialog: nominal 4.7 uF, tolerance 5 %.
    auto* nominal = child<QLabel>(window.get(), QStringLiteral("StdName"));
    auto* tolerance = child<QLabel>(window.get(), QStringLiteral("RongXianName"));
    // The captions before the dialog: the defaults shown at start-up.
    EXPECT_EQ(nominal->text(), QStringLiteral("100.00nF"));
    EXPECT_EQ(tolerance->text(), QStringLiteral("10%"));
    click(child<QPushButton>(window.get(), QStringLiteral("BtnStdClickCommand")));
    QPointer<Views::StdRongXianWindow> dialog;
    ASSERT_TRUE(Tests::WaitWithEvents([&] {
        dialog = window->findChild<Views::StdRongXianWindow*>();
        return dialog && dialog->isVisible();
    }));
    typeInto(child<QLineEdit>(dialog, QStringLiteral("StdName")), QStringLiteral("4.7"));
    typeInto(child<QLineEdit>(dialog, QStringLiteral("RongXianName")), QStringLiteral("5"));
    auto* units = child<QComboBox>(dialog, QStringLiteral("StdCombo"));
    ASSERT_GE(units->findText(QStringLiteral("uF")), 0);
    // Setting the index directly selects the unit without opening the drop-down list.
    units->setCurrentIndex(units->findText(QStringLiteral("uF")));
    click(child<QPushButton>(dialog, QStringLiteral("ButtonOnClickCommand")));
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return dialog.isNull() || !dialog->isVisible(); }));
    // The exact command line the meter must receive, and the last 2000 characters of its trace on
    // failure.
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return meter.Received(QStringLiteral("COMParator:NOMinal 4.7e3;ERRor 5")); }))
        << meter.Trace().right(2000).toStdString();
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return nominal->text() == QStringLiteral("4.70uF"); })) << nominal->text().toStdString();
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return tolerance->text() == QStringLiteral("5%"); })) << tolerance->text().toStdString();

    // The ten parameter buttons: each sends its bare command word; the next reading shows the
    // meter's new setting. Frequency first, so that 10 kHz readings exist of two functions.
    struct Step {
        const char* button;
        const char* command;
        const char* label;
        const char* before;
        const char* after;
    };
    const Step steps[] = {
        {"BtnCycleClickCommand", "FREQuency", "CycleName", "1kHz", "10kHz"},
        {"BtnModuleClickCommand", "FUNCtion:IMPedance:MAIN", "ModuleName", "Auto", "Resistor"},
        {"BtnArgsClickCommand", "FUNCtion:IMPedance:SUB", "ArgsName", "Loss", "Quality"},
        {"BtnModelClickCommand", "FUNCtion:IMPedance:Model", "ModelName", "Auto", "Serial"},
        {"BtnDianPingClickCommand", "VOLTage", "DianPingName", "0.3v", "0.6v"},
        {"BtnBiasClickCommand", "BIAS:VOLTage", "BiasName", "0v", "0.5v"},
        {"BtnSpeedClickCommand", "APERture", "SpeedName", "Fast", "Slow"},
        {"BtnLiangChengClickCommand", "FUNCtion:IMPedance:RANGe", "RangeName", "Auto", "100Ω"},
        // The meter knows one comparator output only: the caption stays as it is.
        {"BtnResultClickCommand", "COMParator:RESult", "ResultName", "100", "100"},
        {"BtnCompareClickCommand", "COMParator", "CompareName", "Open", "Close"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        auto* label = child<QLabel>(window.get(), QString::fromUtf8(step.label));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(step.before));
        click(child<QPushButton>(window.get(), QString::fromLatin1(step.button)));
        EXPECT_TRUE(Tests::WaitWithEvents([&] { return meter.Received(QString::fromLatin1(step.command)); }));
        // Read only after the meter logged the command; two more stored readings are awaited so
        // that at least one was taken after the command arrived.
        const int readings = stored.load();
        // A reading taken after the command, and its caption.
        EXPECT_TRUE(Tests::WaitWithEvents([&] { return stored.load() >= readings + 2; }));
        EXPECT_TRUE(Tests::WaitWithEvents([&] { return label->text() == QString::fromUtf8(step.after); })) << label->text().toStdString();
        // Only after the frequency step: five readings at 10 kHz before the function becomes
        // Resistor, so capacitor rows at 10 kHz survive the delete below.
        if (qstrcmp(step.button, "BtnCycleClickCommand") == 0) {  // some 10 kHz capacitor readings
            EXPECT_TRUE(Tests::WaitWithEvents([&] { return stored.load() >= readings + 5; }));
        }
    }
    // With the function now "R", the nominal shown is the resistor's.
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return nominal->text() == QStringLiteral("1.00kΩ"); })) << nominal->text().toStdString();

    // The records window.
    click(child<QPushButton>(window.get(), QStringLiteral("showDataWindowCommand")));
    QPointer<Views::DataViewWindow> records;
    // The first open records window is taken; the pointer turns null if that window is destroyed.
    ASSERT_TRUE(Tests::WaitWithEvents([&] {
        const auto open = Views::DataViewWindow::OpenWindows();
        records = open.isEmpty() ? nullptr : open.first();
        return records && records->isVisible();
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(records));
    auto* frequencies = child<QComboBox>(records, QStringLiteral("CycleComboBox"));
    ASSERT_TRUE(Tests::WaitWithEvents([&] { return frequencies->count() > 1; }));  // filled 500 ms after opening
    // Only 10 kHz rows, the frequency at which readings of both functions exist.
    frequencies->setCurrentIndex(frequencies->findText(QStringLiteral("10kHz")));
    ASSERT_EQ(frequencies->currentText(), QStringLiteral("10kHz"));
    auto* minMain = child<QLineEdit>(records, QStringLiteral("MinMainValBox"));
    // With this lower bound on the main value, the query below expects only Resistor rows.
    typeInto(minMain, QStringLiteral("500R"));
    auto* startPicker = child<Views::OptionalDateTimeEdit>(records, QStringLiteral("StartTimePicker"));
    auto* endPicker = child<Views::OptionalDateTimeEdit>(records, QStringLiteral("EndTimePicker"));
    // Checking a picker's box turns its bound on; an unchecked picker has no value.
    click(startPicker->checkBox());
    startPicker->editor()->setDateTime(started);
    // The end: now. Readings stored from here on lie outside the range, so the counts below hold
    // while the meter is still polled.
    click(endPicker->checkBox());
    ASSERT_TRUE(endPicker->value().has_value());
    ASSERT_TRUE(startPicker->value().has_value());

    auto* query = child<QPushButton>(records, QStringLiteral("QueryButton"));
    QAbstractItemModel* grid = records->Grid()->model();
    ASSERT_TRUE(runAndWait(query));
    // Rows counted from the grid model after the query task has finished.
    const int resistorRows = grid->rowCount();
    EXPECT_GT(resistorRows, 0);
    for (int row = 0; row < resistorRows; ++row) {
        // Column 1 is the function and column 6 the frequency, matching the export header's
        // Functions and Frequency in B and G.
        ASSERT_EQ(cellText(grid, row, 1), QStringLiteral("Resistor")) << row;
        ASSERT_EQ(cellText(grid, row, 6), QStringLiteral("10kHz")) << row;
    }

    // Delete what the filter shows, confirmed in the pop-up.
    auto* remove = child<QPushButton>(records, QStringLiteral("DeleteButton"));
    click(remove);
    // The confirmation pop-up is a child of the records window.
    auto* confirm = records->findChild<Views::PopConfirm*>();
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(Tests::WaitWithEvents([&] { return confirm->isVisible(); }));
    QTest::mouseClick(confirm->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return !confirm->isVisible(); }, 15000));
    // The delete runs as a task; the button enabled again with its Delete caption marks its end.
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return remove->isEnabled() && remove->text() == QStringLiteral("Delete"); }));
    ASSERT_TRUE(runAndWait(query));
    // The same filter now finds nothing, so every row it showed was deleted.
    EXPECT_EQ(grid->rowCount(), 0);

    // Without the value bound the 10 kHz capacitor readings remain.
    typeInto(minMain, QString());
    ASSERT_TRUE(runAndWait(query));
    const int remaining = grid->rowCount();
    EXPECT_GT(remaining, 0);
    for (int row = 0; row < remaining; ++row)
        ASSERT_NE(cellText(grid, row, 1), QStringLiteral("Resistor")) << row;

    // Export the same rows.
    click(child<QPushButton>(records, QStringLiteral("ExportButton")));
    QPointer<Views::ExportWindow> exporter;
    ASSERT_TRUE(Tests::WaitWithEvents([&] {
        exporter = records->findChild<Views::ExportWindow*>();
        return exporter && exporter->isVisible();
    }));
    click(child<QPushButton>(exporter, QStringLiteral("SelectButton")));
    QPointer<QFileDialog> picker;
    ASSERT_TRUE(Tests::WaitWithEvents([&] {
        picker = exporter->SaveFileDialog();
        return picker && picker->isVisible();
    }));
    const QString xlsx = work + QStringLiteral("/records.xlsx");
    // The file is chosen by code rather than typed into the dialog.
    picker->selectFile(xlsx);
    // The dialog's own Save: accept() is what its button and the Enter key call.
    ASSERT_TRUE(QMetaObject::invokeMethod(picker, "accept", Qt::DirectConnection));
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return picker.isNull() || !picker->isVisible(); }));
    // Accepting copies the chosen path into the export dialog's FilePath box.
    ASSERT_FALSE(child<QLineEdit>(exporter, QStringLiteral("FilePath"))->text().isEmpty());

    auto* exportButton = child<QPushButton>(exporter, QStringLiteral("ExportButton"));
    // Export is given 30 s, twice the default wait.
    ASSERT_TRUE(runAndWait(exportButton, 30000));
    ASSERT_TRUE(QFileInfo::exists(xlsx));
    const TestSupport::XlsxBook book = TestSupport::ReadXlsx(xlsx);
    ASSERT_TRUE(book.ok) << book.error.toStdString();
    EXPECT_EQ(book.sheets, QStringList{QStringLiteral("Sheet1")});
    // One header row plus one row per remaining grid row.
    EXPECT_EQ(book.maxRow, remaining + 1);
    const QStringList header{"ID",      "Functions", "Parameters", "Model", "Speed", "Range",
                             "Frequency", "Level",   "Bias",       "Comparison",    "Nominal",
                             "Tolerance", "Value",   "Para",       "Measure time"};
    const QString columns = QStringLiteral("ABCDEFGHIJKLMNO");
    for (int i = 0; i < header.size(); ++i)
        EXPECT_EQ(book.text(columns.at(i) + QStringLiteral("1")), header.at(i)) << i;
    // The first data row's frequency appears as 10000, where the grid showed 10kHz.
    EXPECT_EQ(book.text(QStringLiteral("G2")), QStringLiteral("10000"));
    click(child<QPushButton>(exporter, QStringLiteral("CloseButton")));
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return exporter.isNull(); }));
    records->close();

    // Closing the main window ends the connection; the exit path writes env.ini back.
    EXPECT_EQ(Models::ForegroundThreads::Running(), 2);  // the serial worker and the record writer
    window->close();
    // Checked right after close with no wait, so closing the window clears the flag synchronously.
    EXPECT_FALSE(Config::IsRunning.load());
    EXPECT_TRUE(Tests::WaitWithEvents([] { return Models::ForegroundThreads::Running() == 0; }, 10000))
        << Models::ForegroundThreads::Running();
    EXPECT_TRUE(Tests::WaitWithEvents([&] { return logBox->toPlainText().contains(QStringLiteral("connection closed")); }));
    EXPECT_EQ(open->text(), QStringLiteral("Open"));
    // Saves settings the way the program's exit path does, then JoinAll waits for the remaining
    // threads.
    ASSERT_NO_THROW(config.Save());
    Models::ForegroundThreads::JoinAll();

    const QByteArray ini = readFile(work + QStringLiteral("/env.ini"));
    EXPECT_TRUE(ini.startsWith(kBom));
    // Equal counts mean every LF belongs to a CRLF.
    EXPECT_EQ(ini.count("\n"), ini.count("\r\n")) << ini.toStdString();
    // mid(3) skips the BOM before the sections are parsed.
    const QString text = QString::fromUtf8(ini.mid(3));
    EXPECT_EQ(iniSection(text, QStringLiteral("serial")).value(QStringLiteral("name")), link);
    const QMap<QString, QString> display = iniSection(text, QStringLiteral("display"));
    for (const QString& key : Models::Data::Keys)
        EXPECT_TRUE(display.contains(key)) << key.toStdString();
    // Every display key is present, and a size of exactly 12 means no extra keys were written.
    EXPECT_EQ(display.size(), 12) << text.toStdString();

    // No timeout in the log and no message box, so every poll was answered.
    EXPECT_FALSE(logBox->toPlainText().contains(QStringLiteral("timeout"))) << logBox->toPlainText().toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(u'\n').toStdString();
    {
        std::lock_guard lock(eventsMutex);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }

    // The window is destroyed before its view model, and IsRunning is restored for later tests.
    window.reset();
    delete viewModel;
    Config::IsRunning = true;
}

// The built program, ended by SIGTERM or SIGHUP (its terminal closed) while it shows its main
// window with the meter preselected.
TEST_F(EndToEndTest, ProgramEndsOnSigtermOrSighupAndWritesItsSettings)
{
    // The same run once per signal, each with its own link name, so the second run never reuses
    // the first run's path.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        const QString link = work + QStringLiteral("/meter%1").arg(signal);
        Simulator meter;
        ASSERT_TRUE(meter.Start(link));
        {
            QFile ini(work + QStringLiteral("/env.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // No BOM and bare LF ends, so the checks after exit prove the program rewrote the file
            // in its own format.
            ini.write(QStringLiteral("[serial]\nname = %1\n").arg(link).toUtf8());  // no BOM, LF ends
        }

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program show its main window without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work);
        program.start(QStringLiteral(VELMORA_BINARY_DIR "/velmora"), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        QByteArray output;
        QDeadlineTimer started(30000);
        // Reads standard error until the start-up line appears, 30 s pass, or the process exits.
        while (!output.contains("Application starting up") && !started.hasExpired() &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            output += program.readAllStandardError();
        }
        ASSERT_TRUE(output.contains("Application starting up")) << output.toStdString();

        QElapsedTimer ending;
        ending.start();
        // The signal goes straight to the child's pid; kill returns 0 when delivered.
        ASSERT_EQ(::kill(pid_t(program.processId()), signal), 0);
        ASSERT_TRUE(program.waitForFinished(5000)) << "still running 5 s after the signal";
        output += program.readAllStandardError();
        // The program must end within 5 s of the signal, with a normal exit, code 0, and its
        // shutdown line logged.
        EXPECT_LT(ending.elapsed(), 5000);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("Application is Shutting down")) << output.toStdString();

        const QByteArray ini = readFile(work + QStringLiteral("/env.ini"));
        // The rewritten file starts with a BOM and uses only CRLF ends, unlike the LF file written
        // before start.
        EXPECT_TRUE(ini.startsWith(kBom)) << ini.toStdString();
        EXPECT_GT(ini.count("\r\n"), 0);
        EXPECT_EQ(ini.count("\n"), ini.count("\r\n")) << ini.toStdString();
        const QString text = QString::fromUtf8(ini.mid(3));
        EXPECT_EQ(iniSection(text, QStringLiteral("serial")).value(QStringLiteral("name")), link);
        EXPECT_EQ(iniSection(text, QStringLiteral("display")).size(), 12) << text.toStdString();
    }
}

} // namespace
