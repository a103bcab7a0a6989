#pragma once
// The three temperature-change groups of the circuit dialog, described once
// so that their loads (the schedule readers) and their saves handle the same
// controls and controller object.
#include "forms/CircuitSettingsWindow.h"
#include "link/ExchangeFormat.h"

struct ScheduleGroup {
  serverlink::exchange::Object object;
  kit::NumberBox& temperature;
  kit::TimeField& start;
  kit::TimeField& end;
  // The weekly change only; null for the daily changes.
  kit::ComboEdit* startDay;
  kit::ComboEdit* endDay;
  kit::Button& save;
};

inline ScheduleGroup dailyChange1Group(TForm3& f) {
  return {serverlink::exchange::Object::DailyChange1,
          f.ComboTrackBar5,
          f.TimeEdit1,
          f.TimeEdit3,
          nullptr,
          nullptr,
          f.Button3};
}

inline ScheduleGroup dailyChange2Group(TForm3& f) {
  return {serverlink::exchange::Object::DailyChange2,
          f.ComboTrackBar6,
          f.TimeEdit4,
          f.TimeEdit2,
          nullptr,
          nullptr,
          f.Button4};
}

inline ScheduleGroup weeklyChangeGroup(TForm3& f) {
  return {serverlink::exchange::Object::WeeklyChange,
          f.ComboTrackBar7,
          f.TimeEdit6,
          f.TimeEdit5,
          &f.ComboEdit1,
          &f.ComboEdit2,
          f.Button5};
}
