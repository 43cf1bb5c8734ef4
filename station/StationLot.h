#pragma once
// The production lot a station's operator sets, with its work order and the operator's name:
// short texts that every record of the units started under them carries, and that a screen,
// a listing and a CSV cell show as they are.
#include "station/RunRecord.h"

#include <cstddef>
#include <string>
#include <string_view>

// The longest lot, work order or operator's name, in characters.
inline constexpr size_t kLotMaxCharacters = 40;

// Whether `text` can name a lot, a work order or an operator: 1 to kLotMaxCharacters
// characters of valid UTF-8, with nothing a screen would have to escape (no control
// character, no bidi override), and no space at either end, which no one could tell apart
// when it is shown. One rule for the three, so that each is taken and shown alike.
bool isLotText(std::string_view text);

// What the units started from now on are marked with; an empty text is none.
struct LotLabels {
    std::string lot{};
    std::string workOrder{};
    std::string operatorName{};   // the name typed or chosen; the login user is recorded apart

    bool operator==(const LotLabels&) const = default;
};

// The lot, work order and operator of a program's options or a worker's, which name them
// alike (lot, workOrder, operatorName).
template <typename Options> LotLabels lotLabelsOf(const Options& opts)
{
    return {opts.lot, opts.workOrder, opts.operatorName};
}
template <typename Options> void setLotLabels(Options& opts, const LotLabels& labels)
{
    opts.lot = labels.lot;
    opts.workOrder = labels.workOrder;
    opts.operatorName = labels.operatorName;
}

// Whether each text is empty or one isLotText takes.
bool isLotLabels(const LotLabels& labels);

// "lot L, work order W, operator O" with only the ones set, in the words of the catalog
// context of the program that shows it; empty when none is set.
std::string lotLabelsText(const LotLabels& labels, std::string_view context);

// Sets the record's lot, work order and operator to the ones that are set.
void markWithLot(RunRecord& record, const LotLabels& labels);
