// A message-box handler for in-process tests.
#include "recordingmessageboxes.h"

RecordingMessageBoxes::RecordingMessageBoxes()
    : previous(&MessageBoxHandler::instance())
{
    MessageBoxHandler::setInstance(this);
}

RecordingMessageBoxes::~RecordingMessageBoxes()
{
    MessageBoxHandler::setInstance(previous);
}

MessageBoxHandler::Button RecordingMessageBoxes::show(const Box &box)
{
    shown.append(box);
    if (onShow)
        onShow();
    if (!answers.isEmpty())
        return answers.takeFirst();
    return box.defaultButton != NoButton ? box.defaultButton : Ok;
}
