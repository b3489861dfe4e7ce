// Every message box, the question beep and the serial device folder go through Dialogs, so that
// tests can record what the operator would have seen instead of showing it. Once the window
// shows, a box holds nothing up: Show returns at once, and the boxes come one after the other,
// each when the one before it is dismissed.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>

namespace gateway {

enum class DialogKind { kWarning, kInformation, kPlain, kError };

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // The application title: the caption of plain message boxes and of the error report.
  void SetApplicationTitle(const QString& title) { application_title_ = title; }
  const QString& ApplicationTitle() const { return application_title_; }

  // Warning icon, caption "Warning", one OK button.
  void Warning(const QString& text) { Show(DialogKind::kWarning, QStringLiteral("Warning"), text); }
  // Information icon, caption "Information", one OK button.
  void Information(const QString& text) {
    Show(DialogKind::kInformation, QStringLiteral("Information"), text);
  }
  // No icon, captioned with the application title, one OK button.
  void Message(const QString& text) { Show(DialogKind::kPlain, application_title_, text); }
  // The report of a failure that escaped a handler: error icon, the application title.
  void ErrorReport(const QString& text) { Show(DialogKind::kError, application_title_, text); }

  // The window the boxes belong to: while it shows, each box is its transient, kept above it by
  // the window manager even while the window stays on top of everything else.
  virtual void SetOwnerWindow(QWidget* /*owner*/) {}

  // A box with one OK button.
  virtual void Show(DialogKind kind, const QString& caption, const QString& text) = 0;
  // The system's question sound.
  virtual void QuestionBeep() = 0;
  // Asks the desktop to open the folder of serial devices; a failure is ignored.
  virtual void OpenSerialDeviceFolder() = 0;

 private:
  QString application_title_;
};

// The real dialogs: QMessageBox, QApplication::beep and the desktop's file manager. Before the
// window first shows (the start-up's own messages, shown before the window as the start-up
// has them) a box is modal and returns once dismissed; then boxes are window-modal transients
// of the window that return at once and show one after the other.
class QtDialogs : public Dialogs {
 public:
  void SetOwnerWindow(QWidget* owner) override { owner_ = owner; }
  void Show(DialogKind kind, const QString& caption, const QString& text) override;
  void QuestionBeep() override;
  void OpenSerialDeviceFolder() override;

 private:
  struct Waiting {
    DialogKind kind;
    QString caption;
    QString text;
  };
  // Shows the first waiting box, if any.
  void ShowNext();

  QPointer<QWidget> owner_;
  std::deque<Waiting> waiting_;
  // The box on the screen now.
  QPointer<QWidget> showing_;
};

// "/dev/serial/by-id" when it exists, else "/dev".
QString SerialDeviceFolder();

}  // namespace gateway
