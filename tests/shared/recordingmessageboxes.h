// A message-box handler for in-process tests: records every box and answers from a script.
#pragma once

#include "messageboxhandler.h"

#include <QList>
#include <QStringList>

#include <functional>

class RecordingMessageBoxes : public MessageBoxHandler
{
public:
    // Installs itself for its lifetime and restores the previous handler afterwards.
    RecordingMessageBoxes();
    ~RecordingMessageBoxes() override;

    Button show(const Box &box) override;

    // A box as one line "icon|title|text|buttons|default", the buttons in hexadecimal, so that
    // a test compares every box with one string.
    static QString line(const Box &box);
    // Every box shown so far, as lines.
    QStringList lines() const;

    // Answers given in order; once used up, each box is answered with its default button, or Ok
    // when it has none.
    QList<Button> answers;
    QList<Box> shown;
    // Called as each box is shown, to look at what else is on screen at that moment.
    std::function<void()> onShow;

private:
    MessageBoxHandler *previous;
};
