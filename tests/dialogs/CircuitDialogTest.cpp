// The circuit settings dialog against a live dispatch server: opening,
// layout by valve kind, "Сохранить" and "Выйти".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "LiveConsole.h"
#include "data/Readers.h"

namespace dialogstest {
namespace {

constexpr const char* kSetTemperatureText = "Заданная    температура °C";
constexpr const char* kSwitchOffText = "Отключение °C по температуре улицы";

class CircuitDialogTest : public ::testing::Test {
 protected:
  LiveServer server;
  ErrorRecorder errors;

  static std::string body(int v1, int v2, int v3, int v4) {
    return R"({"id":"1","resources":[{"id":1,"value":)" + std::to_string(v1) +
           R"(},{"id":2,"value":)" + std::to_string(v2) + R"(},{"id":3,"value":)" +
           std::to_string(v3) + R"(},{"id":4,"value":)" + std::to_string(v4) + "}]}";
  }

  // The one write the server received since the last look.
  SentRequest onlyWrite() {
    const auto writes = server.newWrites();
    EXPECT_EQ(writes.size(), 1u);
    return writes.empty() ? SentRequest{} : writes.front();
  }
};

TEST_F(CircuitDialogTest, WithoutConnectionOnlyTheCircuitIsRecorded) {
  LiveConsole c(server.port());
  c.main().SQLConnection1.setConnected(false);
  server.newRequests();

  OpenCircuitDialog(c.console, 3);

  EXPECT_EQ(c.console.state.DialogCircuit, 3);
  EXPECT_FALSE(c.dialog().visible());
  EXPECT_EQ(c.dialog().caption(), "");
  EXPECT_TRUE(server.newRequests().empty());
}

// The window still shows circuit 1, but the next save already names circuit 2.
TEST_F(CircuitDialogTest, FailedOpeningRedirectsTheOpenWindowToTheNewCircuit) {
  LiveConsole c(server.port());
  OpenCircuitDialog(c.console, 1);
  c.main().SQLConnection1.setConnected(false);
  OpenCircuitDialog(c.console, 2);
  EXPECT_EQ(c.dialog().caption(), "Настройки контура № 1");
  EXPECT_TRUE(c.dialog().visible());

  c.reconnect();
  server.newRequests();
  c.dialog().Button2.click();

  ASSERT_TRUE(errors.texts.empty()) << errors.texts.front();
  const SentRequest write = onlyWrite();
  EXPECT_EQ(write.request, "kotel1/26246/2");
  EXPECT_EQ(write.body, body(18, 25, 2, 6));  // circuit 1's values as shown
}

TEST_F(CircuitDialogTest, LayoutFollowsTheValveKindKnownBeforeTheRead) {
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  // Circuit 1 runs on the heating curve (valve kind 1), which the console
  // learns only from this first read.
  OpenCircuitDialog(c.console, 1);
  EXPECT_TRUE(d.visible());
  EXPECT_EQ(d.caption(), "Настройки контура № 1");
  EXPECT_EQ(c.console.state.ParamImage[257], 1);
  EXPECT_EQ(d.Label1.text(), kSetTemperatureText);
  EXPECT_EQ(d.ComboTrackBar1.min(), 1);
  EXPECT_EQ(d.ComboTrackBar1.max(), 80);
  EXPECT_FALSE(d.ComboTrackBar2.visible());
  EXPECT_FALSE(d.ComboTrackBar2.enabled());
  EXPECT_FALSE(d.ComboTrackBar4.visible());
  EXPECT_FALSE(d.Label3.visible());
  EXPECT_FALSE(d.Label4.visible());
  // The boxes come from the read, hidden ones included.
  EXPECT_EQ(d.ComboTrackBar1.value(), 18);
  EXPECT_EQ(d.ComboTrackBar2.value(), 25);
  EXPECT_EQ(d.ComboTrackBar3.value(), 2);
  EXPECT_EQ(d.ComboTrackBar4.value(), 6);
  EXPECT_TRUE(d.Button2.enabled());

  OpenCircuitDialog(c.console, 1);
  EXPECT_EQ(d.Label1.text(), kSwitchOffText);
  EXPECT_EQ(d.ComboTrackBar1.min(), 0);
  EXPECT_EQ(d.ComboTrackBar1.max(), 20);
  EXPECT_TRUE(d.ComboTrackBar2.visible());
  EXPECT_TRUE(d.ComboTrackBar2.enabled());
  EXPECT_TRUE(d.ComboTrackBar4.visible());
  EXPECT_TRUE(d.ComboTrackBar4.enabled());
  EXPECT_TRUE(d.Label3.visible());
  EXPECT_TRUE(d.Label4.visible());

  // Circuit 3 (hot water, no valve) takes the set-temperature layout again.
  OpenCircuitDialog(c.console, 3);
  EXPECT_EQ(d.caption(), "Настройки контура № 3");
  EXPECT_EQ(d.Label1.text(), kSetTemperatureText);
  EXPECT_FALSE(d.ComboTrackBar2.visible());
  EXPECT_EQ(d.ComboTrackBar1.value(), 55);
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(CircuitDialogTest, OpeningResetsTheSchedulesAndDisablesGroupsOnlyForCircuitFive) {
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  struct Case {
    std::uint8_t circuit;
    bool groupsEnabled;
  };
  for (const Case& k : {Case{5, false}, Case{4, true}, Case{5, false}, Case{1, true}}) {
    // Leftovers of the previous circuit that the opening must clear.
    d.ComboTrackBar5.setValue(-7);
    d.ComboTrackBar6.setValue(12);
    d.ComboTrackBar7.setValue(30);
    d.TimeEdit1.setTime(9, 5);
    d.TimeEdit5.setTime(23, 59);
    d.ComboEdit1.setItemIndex(2);
    d.ComboEdit2.setItemIndex(6);
    d.Button3.setEnabled(true);
    d.Button5.setEnabled(true);

    OpenCircuitDialog(c.console, k.circuit);

    SCOPED_TRACE(int(k.circuit));
    for (kit::GroupBox* g : {&d.GroupBox2, &d.GroupBox3, &d.GroupBox4}) {
      EXPECT_EQ(g->enabled(), k.groupsEnabled) << g->name();
    }
    EXPECT_TRUE(d.GroupBox1.enabled());
    for (kit::NumberBox* b : {&d.ComboTrackBar5, &d.ComboTrackBar6, &d.ComboTrackBar7}) {
      EXPECT_EQ(b->value(), 0) << b->name();
    }
    for (kit::TimeField* t :
         {&d.TimeEdit1, &d.TimeEdit2, &d.TimeEdit3, &d.TimeEdit4, &d.TimeEdit5, &d.TimeEdit6}) {
      EXPECT_EQ(t->text(), "0:00") << t->name();
    }
    EXPECT_EQ(d.ComboEdit1.itemIndex(), -1);
    EXPECT_EQ(d.ComboEdit2.itemIndex(), -1);
    for (kit::Button* b : {&d.Button3, &d.Button4, &d.Button5}) EXPECT_FALSE(b->enabled());
  }
}

// Every save writes the four boxes truncated, circuit n in the request text
// and instance "1" in the body; the write is seen by the next opening's read.
TEST_F(CircuitDialogTest, SaveWritesTheFourBoxesAndTheNextOpeningReadsThemBack) {
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  auto& image = c.console.state.ParamImage;
  struct Case {
    const char* what;
    std::uint8_t circuit;
    double set, minimum, hysteresis, curve;
    const char* request;
    std::string body;
  };
  const Case cases[] = {
      {"hidden boxes keep the values read", 4, -1, -1, -1, -1, "kotel1/26246/4",
       body(50, 40, 3, 0)},
      {"values between whole numbers are truncated", 2, 61.9, 7.6, 4.5, 3.2, "kotel1/26246/2",
       body(61, 7, 4, 3)},
      {"set temperature in its widest range", 3, 80, 0, 1, 14, "kotel1/26246/3",
       body(80, 0, 1, 14)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    OpenCircuitDialog(c.console, k.circuit);
    server.newRequests();
    if (k.set >= 0) {
      d.ComboTrackBar1.setValue(k.set);
      d.ComboTrackBar2.setValue(k.minimum);
      d.ComboTrackBar3.setValue(k.hysteresis);
      d.ComboTrackBar4.setValue(k.curve);
    }
    d.Button2.click();
    ASSERT_TRUE(errors.texts.empty()) << errors.texts.front();
    const SentRequest write = onlyWrite();
    EXPECT_EQ(write.request, k.request);
    EXPECT_EQ(write.kind, 1);
    EXPECT_EQ(write.body, k.body);
    EXPECT_EQ(write.outcome, "ok");
    EXPECT_FALSE(c.main().Memo2.text().empty());  // the reply, not examined
    EXPECT_TRUE(d.visible());

    OpenCircuitDialog(c.console, k.circuit);
    const int n = k.circuit;
    const std::string readBack = body(image[32 + n], image[n], image[24 + n], image[8 + n]);
    EXPECT_EQ(readBack, k.body);
  }
}

TEST_F(CircuitDialogTest, SwitchOffTemperatureIsHeldToTwentyAndWrittenSo) {
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  OpenCircuitDialog(c.console, 1);  // set-temperature layout: 1..80
  d.ComboTrackBar1.setValue(25);
  d.Button2.click();
  EXPECT_EQ(onlyWrite().body, body(25, 25, 2, 6));

  OpenCircuitDialog(c.console, 1);
  EXPECT_EQ(c.console.state.ParamImage[33], 25);
  EXPECT_EQ(d.ComboTrackBar1.value(), 20);
  EXPECT_EQ(d.ComboTrackBar1.text(), "20");
  server.newRequests();
  d.Button2.click();
  EXPECT_EQ(onlyWrite().body, body(20, 25, 2, 6));
  EXPECT_TRUE(errors.texts.empty());
}

// Wherever a drag on a track without a step lets go, the box shows the
// number that "Сохранить" writes and the next opening reads back. Circuit 1
// in its heating-curve layout: switch-off 0..20, minimum 0..80, hysteresis
// 1..5.
TEST_F(CircuitDialogTest, WhereverATrackStopsTheShownNumberIsWrittenAndReadBack) {
  LiveConsole c(server.port());
  TForm3& d = c.dialog();
  OpenCircuitDialog(c.console, 1);
  OpenCircuitDialog(c.console, 1);  // the valve kind read the first time sets the layout
  ASSERT_EQ(d.ComboTrackBar1.max(), 20);
  struct Case {
    kit::NumberBox& box;
    int resource;
    double draggedTo;  // where the drag let go
    const char* shown;
    int written;
  };
  const Case cases[] = {
      {d.ComboTrackBar1, 1, 18.6, "19", 19},   // showed 19, wrote 18 before
      {d.ComboTrackBar1, 1, 18.4, "18", 18},   //
      {d.ComboTrackBar1, 1, 19.98, "20", 20},  // the maximum
      {d.ComboTrackBar1, 1, 0.02, "0", 0},     // the minimum
      {d.ComboTrackBar1, 1, 0.5, "1", 1},      // half way goes up, as the box rounds
      {d.ComboTrackBar2, 2, 7.6, "8", 8},      //
      {d.ComboTrackBar2, 2, 79.5, "80", 80},   //
      {d.ComboTrackBar3, 3, 4.5, "5", 5},      //
      {d.ComboTrackBar3, 3, 1.49, "1", 1},     //
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.box.name() << " dragged to " << k.draggedTo);
    k.box.setValueByTrack(k.draggedTo);
    EXPECT_EQ(k.box.text(), k.shown);
    server.newRequests();
    d.Button2.click();
    const SentRequest write = onlyWrite();
    EXPECT_EQ(write.outcome, "ok");
    EXPECT_EQ(nlohmann::json::parse(write.body)["resources"][k.resource - 1]["value"], k.written);
    OpenCircuitDialog(c.console, 1);
    EXPECT_EQ(k.box.value(), k.written) << "read back";
    EXPECT_EQ(k.box.text(), k.shown);
  }
  EXPECT_TRUE(errors.texts.empty());
}

TEST_F(CircuitDialogTest, WithoutAuthorizationSaveStaysDisabled) {
  LiveConsole c(server.port(), /*authorize=*/false);
  OpenCircuitDialog(c.console, 2);
  EXPECT_TRUE(c.dialog().visible());
  EXPECT_EQ(c.dialog().ComboTrackBar1.value(), 60);
  EXPECT_FALSE(c.dialog().Button2.enabled());
}

TEST_F(CircuitDialogTest, ExitRestartsThePollAndRedrawsTheCard) {
  LiveConsole c(server.port());
  OpenCircuitDialog(c.console, 3);
  c.main().Timer1.setEnabled(false);
  c.main().Timer2.setEnabled(false);
  c.main().Label50.setText("");

  c.dialog().Button1.click();

  EXPECT_FALSE(c.dialog().visible());
  EXPECT_TRUE(c.main().Timer1.enabled());
  EXPECT_TRUE(c.main().Timer2.enabled());
  EXPECT_EQ(c.main().Label50.text(), "температура: 55°C");
}

TEST_F(CircuitDialogTest, FailedSaveIsShownAndTheDialogStaysUsable) {
  LiveConsole c(server.port());
  OpenCircuitDialog(c.console, 2);
  const std::string reply = c.main().Memo2.text();
  server.stop();

  c.dialog().Button2.click();

  ASSERT_EQ(errors.texts.size(), 1u);
  EXPECT_FALSE(errors.texts.front().empty());
  EXPECT_TRUE(c.dialog().visible());
  EXPECT_TRUE(c.dialog().Button2.enabled());
  EXPECT_EQ(c.main().Memo2.text(), reply);
  // A second try fails the same way, without harm.
  c.dialog().Button2.click();
  EXPECT_EQ(errors.texts.size(), 2u);
}

}  // namespace
}  // namespace dialogstest
