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

QString RecordingMessageBoxes::line(const Box &box)
{
    const QString icon = box.icon == Critical  ? "critical"
                         : box.icon == Warning ? "warning"
                                               : "information";
    return QString("%1|%2|%3|%4|%5")
        .arg(icon, box.title, box.text)
        .arg(box.buttons.toInt(), 0, 16)
        .arg(int(box.defaultButton), 0, 16);
}

QStringList RecordingMessageBoxes::lines() const
{
    QStringList all;
    for (const Box &box : shown)
        all << line(box);
    return all;
}
