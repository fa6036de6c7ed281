// Shows the core's message boxes as real, modal QMessageBox windows.
#pragma once

#include "messageboxhandler.h"

class QMessageBoxHandler : public MessageBoxHandler
{
public:
    Button show(const Box &box) override;
};
