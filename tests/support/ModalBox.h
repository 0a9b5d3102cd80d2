#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// What a modal message box held when the test closed it.
struct SeenBox
{
    bool seen = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool defaultIsOk = false, escapeIsOk = false;
    QRect geometry;
};

// Closes every modal message box that comes up while it lives, with the given
// key, and records what each held. It polls from a timer, so the box's own
// loop runs it: a blocking wait would sit below that loop on the stack and
// never return. onBox, when given, runs first with the box still open; it may
// check what it likes and run the event loop meanwhile.
class BoxWatcher
{
public:
    using OnBox = std::function<void(QMessageBox *)>;

    explicit BoxWatcher(int key = Qt::Key_Return, OnBox onBox = {})
        : m_key(key)
        , m_onBox(std::move(onBox))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start(2);
    }
    BoxWatcher(const BoxWatcher &) = delete;
    BoxWatcher &operator=(const BoxWatcher &) = delete;

    // In the order they came up.
    const QList<SeenBox> &boxes() const { return m_boxes; }
    qsizetype count() const { return m_boxes.size(); }
    // The first box; one with seen == false while there was none.
    SeenBox first() const { return m_boxes.value(0); }
    QStringList texts() const
    {
        QStringList texts;
        for (const SeenBox &box : m_boxes)
            texts << box.text;
        return texts;
    }

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || m_busy)
            return;
        m_busy = true;
        if (m_onBox)
            m_onBox(box);
        SeenBox seen;
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton *b : box->buttons())
            seen.buttons << b->text().remove(u'&');
        seen.defaultIsOk = static_cast<QAbstractButton *>(box->defaultButton()) == box->button(QMessageBox::Ok);
        seen.escapeIsOk = box->escapeButton() == box->button(QMessageBox::Ok);
        seen.geometry = box->frameGeometry();
        m_boxes << seen;
        QTest::keyClick(box, Qt::Key(m_key));
        m_busy = false;
    }

    int m_key;
    OnBox m_onBox;
    QTimer m_poll;
    QList<SeenBox> m_boxes;
    bool m_busy = false;
};

// Answers the first modal dialog of type Dialog that comes up while it lives:
// fill runs with the dialog open, then the dialog is accepted. Polled from a
// timer like BoxWatcher, for the same reason.
template <typename Dialog>
class DialogAnswer
{
public:
    explicit DialogAnswer(std::function<void(Dialog *)> fill)
        : m_fill(std::move(fill))
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            m_poll.stop();
            m_fill(dialog);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        m_poll.start(50);
    }
    DialogAnswer(const DialogAnswer &) = delete;
    DialogAnswer &operator=(const DialogAnswer &) = delete;

private:
    std::function<void(Dialog *)> m_fill;
    QTimer m_poll;
};
