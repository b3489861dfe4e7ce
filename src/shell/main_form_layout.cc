/*
 * Creates every control of the main window at fixed pixel positions and stores each in the form's
 * public control pointer, where the form's handlers and settings readers find them. Small
 * factories make each control a child of the form or of a group box, so Qt's parent tree owns and
 * deletes them. Two helper filters are likewise parented to their label or control and live
 * exactly as long as it does. Edits get a validator that limits both the characters and the
 * length. The two timers are created precise and started here.
 */
#include "shell/main_form_layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

#include "channels/serial_port.h"
#include "gateway/operator_texts.h"
#include "shell/main_form.h"
#include "shell/window_look.h"

namespace gateway {
namespace {

// Each pattern matches a single character; SetInputRule repeats it, so "." lets any character
// through and only the length is limited.
const QString kAnyCharacter = QStringLiteral(".");
const QString kDigits = QStringLiteral("[0-9]");
const QString kAddressCharacters = QStringLiteral("[0-9.]");
const QString kHexDigits = QStringLiteral("[0-9A-Fa-f]");
const QString kDeviceManagerHint = QStringLiteral("Press to start divice manager");
// Shared by the console port and the reserve port captions, which also share the device-manager
// hint.
const QString kComPortCaption = QStringLiteral("СОМ порт:");

// Geometry is in the parent's coordinates, and the parent takes ownership of the control.
template <typename Control>
Control* Place(QWidget* parent, int x, int y, int width, int height) {
  auto* control = new Control(parent);
  control->setGeometry(x, y, width, height);
  return control;
}

QLabel* Label(QWidget* parent, int x, int y, int width, int height, const QString& text) {
  auto* label = Place<QLabel>(parent, x, y, width, height);
  label->setText(text);
  return label;
}

// Keeps a label whose text the program rewrites while it runs (the start time, the status line)
// at its designed width or wider, as wide as its text: the running texts can be longer than the
// designed ones ("dd.mm.yy" where the designed text has "22.0713") and would lose their end.
class WidensToItsText : public QObject {
 public:
  // The designed width is read at construction, so this must come after the label's geometry is
  // set; the filter watches the parent, because a new text asks the parent for a layout.
  explicit WidensToItsText(QLabel& label)
      : QObject(&label), label_(label), designed_width_(label.width()) {
    // A new text asks the label's parent for a new layout, once the parent shows; a text set
    // before that is fitted when it shows.
    label.parentWidget()->installEventFilter(this);
  }

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    // Returning false lets the parent handle the event as usual. Fit never goes below the designed
    // width: with 211 designed and a text needing 240, the label becomes 240; a later text needing
    // 180 brings it back to 211.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) Fit();
    return false;
  }

 private:
  void Fit() {
    const int width = std::max(designed_width_, label_.sizeHint().width());
    if (width != label_.width()) label_.resize(width, label_.height());
  }

  QLabel& label_;
  const int designed_width_;
};

// Shows a hint whose lines are parted by carriage returns, as the hints are written, on lines of
// its own: the tool tip breaks lines only at line feeds and would show one overlong line.
class ShowsHintLines : public QObject {
 public:
  explicit ShowsHintLines(QWidget& control) : QObject(&control), control_(control) {
    control.installEventFilter(this);
  }

  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    // Any other event passes on untouched.
    if (event->type() != QEvent::ToolTip) return false;
    QString lines = control_.toolTip();
    // For example, "line one\rline two" becomes two tool tip lines.
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), lines, &control_);
    // Consuming the event keeps Qt from also showing the unbroken default tool tip.
    return true;
  }

 private:
  QWidget& control_;
};

// Gives `control` the hint `text`, whose lines are parted by carriage returns.
void SetHintLines(QWidget& control, const QString& text) {
  control.setToolTip(text);
  // The filter is owned by the control, so nothing needs to delete it.
  new ShowsHintLines(control);
}

QPushButton* Button(QWidget* parent, int x, int y, int width, int height, const QString& text) {
  auto* button = Place<QPushButton>(parent, x, y, width, height);
  button->setText(text);
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

QCheckBox* CheckBox(QWidget* parent, int x, int y, int width, int height, const QString& text) {
  auto* box = Place<QCheckBox>(parent, x, y, width, height);
  box->setText(text);
  return box;
}

QGroupBox* GroupBox(QWidget* parent, int x, int y, int width, int height, const QString& title) {
  auto* group = Place<QGroupBox>(parent, x, y, width, height);
  group->setTitle(title);
  return group;
}

QLineEdit* Edit(QWidget* parent, int x, int y, int width, int height, const QString& text) {
  auto* edit = Place<QLineEdit>(parent, x, y, width, height);
  edit->setText(text);
  return edit;
}

QLineEdit* CentredEdit(QWidget* parent, int x, int y, int width, int height, const QString& text) {
  QLineEdit* edit = Edit(parent, x, y, width, height, text);
  edit->setAlignment(Qt::AlignCenter);
  return edit;
}

// Drop-down lists are not editable and show a light grey ground.
QComboBox* DropDown(QWidget* parent, int x, int y, int width, int height) {
  auto* list = Place<QComboBox>(parent, x, y, width, height);
  list->setEditable(false);
  QPalette palette = list->palette();
  // Both roles are set so the list's field and its button face show the same grey.
  const QColor kListGrey(0xE4, 0xE4, 0xE4);
  palette.setColor(QPalette::Base, kListGrey);
  palette.setColor(QPalette::Button, kListGrey);
  list->setPalette(palette);
  return list;
}

QComboBox* RateList(QWidget* parent, int x, int y, int width, int height) {
  QComboBox* list = DropDown(parent, x, y, width, height);
  // One item per rate, in the order of kBaudRates, so an item's index follows that order.
  for (int rate : kBaudRates) list->addItem(QString::number(rate));
  return list;
}

}  // namespace

void SetInputRule(QLineEdit& edit, const QString& allowed, int max_length) {
  // With allowed "[0-9]" and 5, the rule is "[0-9]{0,5}". The validator must match the whole text,
  // so "55510" is accepted and "555100" is not; an empty edit is allowed. `allowed` must be a
  // single regex atom, since only its last atom is repeated.
  const QRegularExpression rule(QStringLiteral("%1{0,%2}").arg(allowed).arg(max_length));
  edit.setValidator(new QRegularExpressionValidator(rule, &edit));
}

void BuildMainFormControls(TMainForm& form) {
  // The controls made below inherit this font unless they set one of their own.
  form.setFont(WindowFont());

  form.ButtonConnect = Button(&form, 3, 2, 90, 25, QString::fromUtf8(kCaptionConnect));
  form.sCheckBox_Opros = CheckBox(&form, 96, 5, 78, 17, QStringLiteral("Опросить:"));
  form.Edit_Opros = Edit(&form, 170, 3, 45, 21, QString());
  // Up to four characters of any kind name the poll target.
  SetInputRule(*form.Edit_Opros, kAnyCharacter, 4);

  form.sLabel2 =
      Label(&form, 26, 43, 211, 13, QStringLiteral("Программа запущена: 22.0713 в 14:53:00"));
  form.sLabel5 = Label(&form, 264, 42, 25, 13, QStringLiteral("V:6.0"));
  form.sLabel1 = Label(&form, 48, 91, 201, 13, QString());
  // Made after Label so the designed widths are the geometry widths 211 and 201.
  new WidensToItsText(*form.sLabel2);
  new WidensToItsText(*form.sLabel1);
  form.sLabel3 =
      Label(&form, 40, 106, 219, 13, QStringLiteral("Для изменений настроек нажмите \"Ctrl+E\""));

  form.sGroupBoxTunes =
      GroupBox(&form, 8, 146, 281, 75, QStringLiteral("Порт программы \"Zorvan\""));
  form.LabelComPort = Label(form.sGroupBoxTunes, 14, 37, 53, 13, kComPortCaption);
  form.LabelComPort->setToolTip(kDeviceManagerHint);
  form.cbPort = DropDown(form.sGroupBoxTunes, 71, 31, 81, 21);
  form.cbBaudRate = RateList(form.sGroupBoxTunes, 183, 32, 81, 21);

  form.sGroupBox2 = GroupBox(&form, 8, 226, 281, 75, QStringLiteral("Основной канал IP/GPRS"));
  form.LabelAdrIp = Label(form.sGroupBox2, 11, 38, 34, 13, QStringLiteral("Адрес:"));
  form.AdvMaskEdit_IP_ADR =
      CentredEdit(form.sGroupBox2, 48, 27, 101, 24, QStringLiteral("0.0.0.0"));
  form.AdvMaskEdit_IP_ADR->setToolTip(QStringLiteral("IP адрес"));
  // Only the characters and length are checked, so a text such as "999.1" still passes.
  SetInputRule(*form.AdvMaskEdit_IP_ADR, kAddressCharacters, 16);
  form.LabelPort = Label(form.sGroupBox2, 153, 38, 50, 13, QStringLiteral("TCP порт:"));
  form.AdvEdit_PortServer = CentredEdit(form.sGroupBox2, 208, 27, 61, 24, QStringLiteral("5551"));
  form.AdvEdit_PortServer->setToolTip(QStringLiteral("Local TCP port"));
  // Up to five digits; the validator does not bound the value, so 99999 is accepted.
  SetInputRule(*form.AdvEdit_PortServer, kDigits, 5);

  form.sGroupBox1 =
      GroupBox(&form, 8, 306, 281, 75, QStringLiteral("Резервный канал в CSD (скорость 115200)"));
  form.sCheck_UseCsdComPort = CheckBox(form.sGroupBox1, 46, 32, 18, 14, QString());
  // This check box has no text of its own; the tool tip and the caption beside it stand for one.
  form.sCheck_UseCsdComPort->setToolTip(QStringLiteral("Использовать резерв"));
  form.Label1 = Label(form.sGroupBox1, 68, 34, 53, 13, kComPortCaption);
  form.Label1->setToolTip(kDeviceManagerHint);
  form.sComboBox_PortCSD = DropDown(form.sGroupBox1, 127, 31, 81, 21);

  form.sGroupBoxHart =
      GroupBox(&form, 8, 385, 281, 49, QStringLiteral("Тестовые передачи для пультовой программы"));
  form.sGroupBoxHart->setToolTip(
      QStringLiteral("Періодичні передачі тестового повідомлення для пультової програми"));
  form.sCheckHeartEn = CheckBox(form.sGroupBoxHart, 7, 23, 18, 14, QString());
  form.sCheckHeartEn->setToolTip(QStringLiteral("Разрешить тестовую передачу"));
  form.AdvEditPerHeart = CentredEdit(form.sGroupBoxHart, 29, 16, 52, 24, QStringLiteral("11234"));
  form.AdvEditPerHeart->setToolTip(QStringLiteral("Периодичность передачи"));
  // The period is in milliseconds (the "мс" label), and five digits cap it at 99999 ms.
  SetInputRule(*form.AdvEditPerHeart, kDigits, 5);
  form.sLabelmilisec = Label(form.sGroupBoxHart, 85, 24, 14, 13, QStringLiteral("мс"));

  form.sCheckBox_AutoConnect =
      CheckBox(&form, 15, 439, 175, 17, QStringLiteral("Автоподключение при старте"));
  SetHintLines(*form.sCheckBox_AutoConnect,
               QStringLiteral("Разрешает автопоключение с свертыванием в значок.\r"
                              "Ярлык должен быть отправлен в папку \"Автозагрузка\"."));
  form.ButtonDisconnect = Button(&form, 72, 464, 73, 33, QStringLiteral("Отключить"));
  // Starts with 180 and takes up to five digits, even though its hint asks for three.
  form.Edit_TstFaults = Edit(&form, 168, 470, 61, 24, QStringLiteral("180"));
  SetHintLines(*form.Edit_TstFaults,
               QStringLiteral("Максимальное время через которое должен придти тест с объекта.\r"
                              "Нужно указать три цифры."));
  SetInputRule(*form.Edit_TstFaults, kDigits, 5);
  // Hidden, but its text and input rule remain.
  form.Edit_TstFaults->hide();

  form.TextTerminal = Place<QPlainTextEdit>(&form, 312, 8, 225, 345);
  form.TextTerminal->setLineWrapMode(QPlainTextEdit::NoWrap);
  form.TextTerminal->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  form.TextTerminal->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  form.TextTerminal->setPlainText(QStringLiteral("TextTerminal"));
  // The memos lie beyond the window's edge but in the focus order: Tab must go on through them.
  form.TextTerminal->setTabChangesFocus(true);
  // Placed at the same top-left corner as TextTerminal, so the two overlap; made later, this memo
  // is stacked above it.
  form.Memo_Events = Place<QPlainTextEdit>(&form, 312, 8, 313, 425);
  form.Memo_Events->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  form.Memo_Events->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  form.Memo_Events->setTabChangesFocus(true);
  // This edit has no input rule; its tool tip repeats its default text.
  form.AdvEditTextImitPref = Edit(&form, 368, 359, 57, 24, QStringLiteral("5010 18"));
  form.AdvEditTextImitPref->setToolTip(QStringLiteral("5010 18"));
  // Holds the same rates as cbBaudRate, filled by RateList.
  form.sComboBox_BoudCSD = RateList(&form, 471, 376, 81, 21);
  form.AdvEditHeartData = Edit(&form, 360, 416, 81, 24, QString());
  form.AdvEditHeartData->setToolTip(QStringLiteral("Данные"));

  form.sGroupBoxImmit = GroupBox(&form, 336, 494, 281, 49,
                                 QStringLiteral("Проверка передачи сообщения через СОМ-порт"));
  form.Imit_Obj =
      CentredEdit(form.sGroupBoxImmit, 12, 18, 205, 24, QStringLiteral("1E06021A00015214"));
  form.Imit_Obj->setToolTip(QStringLiteral("Объект"));
  // Up to 100 hex digits; the validator accepts any count, odd ones included.
  SetInputRule(*form.Imit_Obj, kHexDigits, 100);
  form.sButtonSendImmitation = Button(form.sGroupBoxImmit, 244, 17, 29, 24, QStringLiteral("->"));
  form.sButtonSendImmitation->setToolTip(QStringLiteral("Передать сообщение"));

  // Precise: a coarse timer may move each tick by up to 5 % to a round time, which turned a
  // link-test period of 11234 ms into tests 11.0 s apart.
  form.TimerSaveHistory = new QTimer(&form);
  form.TimerSaveHistory->setTimerType(Qt::PreciseTimer);
  // Ticks once a second for the supervision handler, TimerSaveHistoryTimer.
  form.TimerSaveHistory->setInterval(1000);
  // A Qt timer fires only once the event loop runs, so a handler connected later during the form's
  // setup still receives the first tick.
  form.TimerSaveHistory->start();
  form.TimerHeartbeat = new QTimer(&form);
  form.TimerHeartbeat->setTimerType(Qt::PreciseTimer);
  // The link-test tick starts here at 3000 ms.
  form.TimerHeartbeat->setInterval(3000);
  form.TimerHeartbeat->start();
}

}  // namespace gateway
