#include "main/patcher_services.h"

bool SystemServices::IsGameRunning() { return platform::IsGameRunning(); }

platform::InstallRecord SystemServices::ReadInstallRecord() { return platform::ReadInstallRecord(); }

std::string SystemServices::OwnProgramPath() { return platform::OwnProgramPath(); }

bool SystemServices::OpenDocument(const std::string& path) { return platform::OpenDocument(path); }
