// The small window that an interactive run shows while the update check waits for its peers.
#pragma once

#include <QWidget>

class CheckingWindow : public QWidget
{
    Q_OBJECT

public:
    // Deletes itself when closed.
    CheckingWindow();
};
