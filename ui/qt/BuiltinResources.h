#pragma once
// The program's own dialog template and icon, compiled into the program.
#include "ui/qt/DialogTemplate.h"

#include <QIcon>

const DialogTemplate& BuiltinDialogTemplate();
QIcon BuiltinIcon();
