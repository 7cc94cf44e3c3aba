#include "ViewModels/ViewModelBase.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

using Velmora::ViewModels::ViewModelBase;

TEST(ViewModelBase, DefaultCaptions)
{
    ViewModelBase vm;
    EXPECT_EQ(vm.LangDateTime(), "DataTime");
    EXPECT_EQ(vm.LangMeasureTime(), "Measure time");
    EXPECT_EQ(vm.LangConfirmDelete(), QString::fromUtf8("Confirm to Delete this Data\xEF\xBC\x9F"));
    EXPECT_EQ(vm.LangConfirmDelete().back(), QChar(0xFF1F));
    EXPECT_EQ(vm.GetPropertyValue("LangExport").toString(), "Export");
}
