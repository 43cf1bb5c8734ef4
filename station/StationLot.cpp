#include "station/StationLot.h"

#include "station/OperatorText.h"

bool isLotText(std::string_view text)
{
    return isOperatorText(text, kLotMaxCharacters);
}
