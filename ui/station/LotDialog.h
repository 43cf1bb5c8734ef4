#pragma once
// The lot dialog: the production lot, the work order and the operator the units started
// from now on carry. The operator is typed or chosen among the names used before on this
// station (OperatorNames.h). OK is taken only while every text is empty or one the lot rule
// takes (StationLot.h); spaces typed at either end are dropped.
#include "station/StationLot.h"

#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class LotDialog final : public QDialog {
public:
    LotDialog(const LotLabels& now, const std::vector<std::string>& operatorNames, QWidget* parent = nullptr);

    // The texts as they stand, spaces at either end dropped.
    LotLabels labels() const;

private:
    void check();

    QLineEdit* m_lot;
    QLineEdit* m_workOrder;
    QComboBox* m_operator;
    QLabel* m_problem;
    QPushButton* m_ok;
};
