/*
 * Holds the ordered drawing names that the main window hands to its state pictures when it creates
 * them. An item's position is its meaning, so inserting, removing or sorting entries changes what
 * existing indexes show. The lists are inline constants, one object each for the whole program.
 */
#pragma once
// The drawings of each state picture, in item order. Writers choose items by
// index, so repeated and unused items stay where they are.
#include <string>
#include <vector>

namespace pictures {

// Index 2 is the boiler with one burner and 3 with two; item 0 bears the size of the controls
// using it, 122 by 145.
inline const std::vector<std::string> kBoiler = {"122x145", "Котел", "Котел с 1 горелкой",
                                                 "Котел с 2 горелками"};
inline const std::vector<std::string> kBoilerPump = {"83x62", "Насос чб", "Насос", "Насос раб"};
inline const std::vector<std::string> kReserveBoiler = {
    "Резервный котел не выбран 2", "Резервный котел не работает 2", "Резервный котел работает 2"};
// Items 0 and 2 name the same idle drawing; only 1 shows the valve working.
inline const std::vector<std::string> kValve = {
    "Клапан_подпитки_не работает", "Клапан_подпитки_работает", "Клапан_подпитки_не работает"};
inline const std::vector<std::string> kCard = {"Карточка _прозрачная", "Текстура температура3"};
// Items 1 and 2 are equal; dropping one would move "3хх чб" from 5 to 4.
inline const std::vector<std::string> kCircuitValve = {"2хх пр",
                                                       "2хх чб",
                                                       "2хх чб",
                                                       "2хх синий ярк",
                                                       "2хх красный ярк",
                                                       "3хх чб",
                                                       "3хх",
                                                       "3хх синий ярк",
                                                       "3хх красный ярк",
                                                       "Бойлер чб",
                                                       "Бойлер",
                                                       "ГВС ярк",
                                                       "Рециркуляция ГВС ярк"};
inline const std::vector<std::string> kCircuitPump = {"Насос пр", "Насос чб", "Насос",
                                                      "Насос раб ярк"};

}  // namespace pictures
