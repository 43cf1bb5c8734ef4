/*
 * Edits three labels in one form and holds back OK while one of them breaks the lot rule. The
 * constructor fills the fields first and then connects their change signals to check(), which
 * validates what labels() returns and updates the problem text and the button together. A caller
 * reads labels() after the dialog is accepted, and so gets the same trimmed texts that were
 * checked.
 */
#include "ui/station/LotDialog.h"

#include "ui/station/StationTexts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using stationui::txt;
using stationui::txtf;

// Trims white space at both ends only; spaces inside the text stay. The result is UTF-8.
std::string typed(const QString& text)
{
    return text.trimmed().toStdString();
}

QLineEdit* lineEdit(QWidget* parent, const std::string& text, const char* name)
{
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setObjectName(QString::fromLatin1(name));
    // The field holds four times the rule's limit, so a text somewhat too long stays visible and
    // check() can name the problem, where a tighter field would cut it silently.
    edit->setMaxLength(4 * static_cast<int>(kLotMaxCharacters));
    return edit;
}

} // namespace

LotDialog::LotDialog(const LotLabels& now, const std::vector<std::string>& operatorNames, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("lotDialog"));
    setWindowTitle(txt("New lot"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_lot = lineEdit(this, now.lot, "lot");
    m_workOrder = lineEdit(this, now.workOrder, "workOrder");
    m_operator = new QComboBox(this);
    m_operator->setObjectName(QStringLiteral("operator"));
    m_operator->setEditable(true);
    // Enter in the box adds nothing to its list; the offered names are only those passed in.
    m_operator->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& name : operatorNames) m_operator->addItem(QString::fromStdString(name));
    // Must follow the addItem() calls: the first item added to an empty box becomes current and
    // would put its own name in the edit field.
    m_operator->setEditText(QString::fromStdString(now.operatorName));
    form->addRow(txt("Lot"), m_lot);
    form->addRow(txt("Work order"), m_workOrder);
    form->addRow(txt("Operator"), m_operator);
    column->addLayout(form);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    column->addWidget(m_problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    for (QLineEdit* edit : {m_lot, m_workOrder}) connect(edit, &QLineEdit::textChanged, this, &LotDialog::check);
    connect(m_operator, &QComboBox::editTextChanged, this, &LotDialog::check);
    // The fields were filled before the signals were connected, so the first state of OK and the
    // problem text has to be set here.
    check();
}

LotLabels LotDialog::labels() const
{
    return {typed(m_lot->text()), typed(m_workOrder->text()), typed(m_operator->currentText())};
}

void LotDialog::check()
{
    const LotLabels l = labels();
    QString problem;
    // The first field the rule refuses, by its label.
    const auto refuse = [&](const std::string& text, const char* label) {
        // An empty text passes, and an earlier problem is kept: with both lot and operator
        // refused, only the lot is named.
        if (problem.isEmpty() && !text.empty() && !isLotText(text))
            problem = txtf("%s: 1 to %s printable characters", txt(label), static_cast<int>(kLotMaxCharacters));
    };
    refuse(l.lot, "Lot");
    refuse(l.workOrder, "Work order");
    refuse(l.operatorName, "Operator");
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    m_ok->setEnabled(problem.isEmpty());
}
