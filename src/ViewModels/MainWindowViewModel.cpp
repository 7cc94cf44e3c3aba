// Placeholder until the connection lands.
#include "MainWindowViewModel.h"

#include "Models/ReplyFramer.h"
#include "Platform/PeriodicTimer.h"
#include "Platform/SerialLink.h"

namespace Velmora::ViewModels {
std::atomic<bool> MainWindowViewModel::isRunning{false};
MainWindowViewModel::MainWindowViewModel(QObject* parent) : ViewModelBase(parent) {}
MainWindowViewModel::~MainWindowViewModel() = default;
} // namespace Velmora::ViewModels
