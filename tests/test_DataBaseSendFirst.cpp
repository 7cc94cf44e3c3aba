#include "DataBaseTestSupport.h"

using namespace Velmora::Models;
using namespace Velmora::Models::TestSupport;

// A reading can arrive before the connection has created the store (a short poll period): it
// must still be stored by the first writer. Alone in its program, so no store exists yet.
TEST(DataBaseSendFirst, RecordSentBeforeTheStoreExistsIsKept)
{
    ASSERT_EQ(DataBase::Existing(), nullptr);
    DataBase::Send(MakeRecord(7));

    LogRecorder log;
    DataBase& store = DataBase::Instance(StoreDir().path());
    EXPECT_EQ(DataBase::Existing(), &store);
    EXPECT_EQ(&DataBase::Instance("/somewhere/else"), &store) << "the first call fixes the folder";
    EXPECT_TRUE(store.isRunning) << "set when the store is created";
    const QString file = QDir::toNativeSeparators(QDir(StoreDir().path()).filePath("data.db"));
    EXPECT_EQ(log.Messages(LogLevel::Information), QStringList{"connectstr = datasource=" + file});

    store._init();
    WriterThread writer(store.StartWriter());
    ASSERT_TRUE(WaitUntil([] { return RowCount() == 1; }));
    EXPECT_EQ(StoredDateLines(), std::vector<qint64>{7});
}
