#pragma once
// Day names of the controller clock, indexed by its day number (1 Monday to
// 7 Sunday). The leading blanks centre the names on the diagram and are part
// of the texts.
#include <array>
#include <string_view>

namespace data {

inline constexpr std::array<std::string_view, 8> WeekdayNames = {
    " ",             // never chosen
    "Понедельник",   //
    "     Вторник",  //
    "      Среда",   //
    "    Четверг",   //
    "    Пятница",   //
    "    Суббота",   //
    "Воскресенье",
};

}  // namespace data
