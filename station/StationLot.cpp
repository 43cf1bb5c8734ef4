/*
 * Checks the lot, work order and operator texts, words them for display and copies them into run
 * records. An empty label means unset throughout: it passes the check, is left out of the text and
 * changes no record.
 */
#include "station/StationLot.h"

#include "platform/ShownText.h"
#include "station/StationText.h"

bool isLotText(std::string_view text)
{
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    // Shown text escapes exactly what a screen or a CSV cell must not get as it is.
    if (vlx::shownText(text) != text) return false;
    size_t characters = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes (binary 10xxxxxx) are skipped, so
    // "é", bytes C3 A9, counts as one.
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return characters <= kLotMaxCharacters;
}

bool isLotLabels(const LotLabels& labels)
{
    for (const std::string* text : {&labels.lot, &labels.workOrder, &labels.operatorName})
        if (!text->empty() && !isLotText(*text)) return false;
    return true;
}

std::string lotLabelsText(const LotLabels& labels, std::string_view context)
{
    std::string text;
    const auto add = [&](const char* format, const std::string& value) {
        if (value.empty()) return;
        if (!text.empty()) text += ", ";
        text += stationText(context, format, value);
    };
    add("lot %s", labels.lot);
    add("work order %s", labels.workOrder);
    add("operator %s", labels.operatorName);
    return text;
}

void markWithLot(RunRecord& record, const LotLabels& labels)
{
    // An empty label leaves what the record already holds instead of clearing it.
    if (!labels.lot.empty()) record.lot = labels.lot;
    if (!labels.workOrder.empty()) record.workOrder = labels.workOrder;
    if (!labels.operatorName.empty()) record.operatorName = labels.operatorName;
}
