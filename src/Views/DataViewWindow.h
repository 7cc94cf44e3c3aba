#pragma once

#include <QList>
#include <QWidget>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;

namespace Velmora::ViewModels {
class DataViewWindowViewModel;
}

namespace Velmora::Views {

class LcrDataTableModel;
class OptionalDateTimeEdit;
class PopConfirm;

// The records window: filter lists, value bounds, time range, Query / Export / Delete and the
// grid of the last query's records. A list choice goes into the record store's filter map at once.
class DataViewWindow : public QWidget {
    Q_OBJECT
public:
    explicit DataViewWindow(QWidget* owner = nullptr);
    ~DataViewWindow() override;

    // The records windows that are open, in the order they were opened.
    static QList<DataViewWindow*> OpenWindows();

    ViewModels::DataViewWindowViewModel* ViewModel() const { return _viewModel.get(); }
    LcrDataTableModel* GridModel() const { return _gridModel; }
    QTableView* Grid() const { return _grid; }
    PopConfirm* DeleteConfirm() const { return _deleteConfirm; }

    void ModuleOnSelectionChanged();
    void ArgsOnSelectionChanged();
    void ModelOnSelectionChanged();
    void CycleOnSelectionChanged();
    void BiasOnSelectionChanged();
    void SpeedOnSelectionChanged();
    void RangeOnSelectionChanged();
    void ResultOnSelectionChanged();
    void CompareOnSelectionChanged();
    void StdOnSelectionChanged();
    void DianPingOnSelectionChanged();

    // Turns a display name of the parameter `name` into its code and puts it into the filter map;
    // the empty text removes the condition, an unknown name changes nothing.
    static void change(const QString& name, const QString& val);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void InitializeComponent(bool build);
    QWidget* BuildFilterBand();
    QWidget* BuildParameterLists();
    QWidget* BuildBoundsRow();
    QWidget* BuildCommands();
    QWidget* BuildGrid();
    void AddList(QComboBox*& slot, const QString& key, const char* optionProperty, const char* nameProperty,
                 void (DataViewWindow::*handler)());
    void OnSelectionChanged(QComboBox* list, const QString& key, const QString& logPrefix);
    void OnHeaderClicked(int column);
    void OpenExportWindow();
    void Unregister();

    std::shared_ptr<ViewModels::DataViewWindowViewModel> _viewModel;

    QComboBox* ModuleComboBox = nullptr;
    QComboBox* CycleComboBox = nullptr;
    QComboBox* ArgsComboBox = nullptr;
    QComboBox* CompareComboBox = nullptr;
    QComboBox* RangeComboBox = nullptr;
    QComboBox* SpeedComboBox = nullptr;
    QComboBox* StdComboBox = nullptr;
    QComboBox* BiasComboBox = nullptr;
    QComboBox* DianPingComboBox = nullptr;
    QComboBox* ModelComboBox = nullptr;
    QComboBox* ResultComboBox = nullptr;

    QPushButton* _queryButton = nullptr;
    QPushButton* _exportButton = nullptr;
    QPushButton* _deleteButton = nullptr;
    PopConfirm* _deleteConfirm = nullptr;
    QTableView* _grid = nullptr;
    LcrDataTableModel* _gridModel = nullptr;
    int _sortColumn = -1;
    Qt::SortOrder _sortOrder = Qt::AscendingOrder;
    bool _shownOnce = false;
};

} // namespace Velmora::Views
