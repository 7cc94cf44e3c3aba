/*
 * Tests ViewLocator, which matches only ViewModelBase objects and builds a widget for a view model
 * by a view name derived from its class. The two probe view models live in the view-model
 * namespace and have no views of their own. Build returns a Not Found label for the first probe.
 * For the second, after Register, it returns a fresh widget from the registered factory on each
 * call.
 */
#include "ViewLocator.h"
#include "ViewModels/ViewModelBase.h"

#include <QLabel>
#include <gtest/gtest.h>
#include <memory>

namespace Velmora::ViewModels {
// A view model whose view the program does not have.
class ProbeViewModel : public ViewModelBase {
    Q_OBJECT
};
class OtherProbeViewModel : public ViewModelBase {
    Q_OBJECT
};
} // namespace Velmora::ViewModels

namespace {

using Velmora::ViewLocator;

TEST(ViewLocator, MatchesViewModelsOnly)
{
    ViewLocator locator;
    Velmora::ViewModels::ViewModelBase base;
    Velmora::ViewModels::ProbeViewModel derived;
    QObject plain;
    EXPECT_TRUE(locator.Match(&base));
    EXPECT_TRUE(locator.Match(&derived));
    EXPECT_FALSE(locator.Match(&plain));
    EXPECT_FALSE(locator.Match(nullptr));
}

TEST(ViewLocator, BuildsTheViewNamedAfterTheViewModelOrSaysNotFound)
{
    ViewLocator locator;
    EXPECT_EQ(locator.Build(nullptr), nullptr);

    Velmora::ViewModels::ProbeViewModel probe;
    std::unique_ptr<QWidget> missing(locator.Build(&probe));
    auto* label = qobject_cast<QLabel*>(missing.get());
    ASSERT_NE(label, nullptr);
    // The view name is the class name with the namespace switched to Views and the ViewModel
    // suffix shortened to View.
    EXPECT_EQ(label->text().toStdString(), "Not Found: Velmora::Views::ProbeView");

    ViewLocator::Register(QStringLiteral("Velmora::Views::OtherProbeView"), [] {
        auto* w = new QWidget();
        w->setObjectName(QStringLiteral("other probe view"));
        return w;
    });
    Velmora::ViewModels::OtherProbeViewModel other;
    std::unique_ptr<QWidget> view(locator.Build(&other));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName().toStdString(), "other probe view");
    std::unique_ptr<QWidget> second(locator.Build(&other));
    EXPECT_NE(second.get(), view.get());  // a new instance each time
}

} // namespace

#include "test_ViewLocator.moc"
