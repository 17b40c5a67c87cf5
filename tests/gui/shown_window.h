// SPDX-License-Identifier: GPL-3.0-or-later
// A fixture for tests of the window: the window with fake dialogs, shown and exposed on the X
// server, its controls found, and gone again after the test.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>
#include <chrono>
#include <memory>
#include <optional>

#include "controls.h"
#include "fake_dialogs.h"
#include "gui/gui.h"
#include "wait.h"

class ShownWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        auto dialogs = std::make_unique<FakeDialogs>();
        dialogs_ = dialogs.get();
        gui_ = std::make_unique<gui::VideoConverterGUI>(window_.get(), std::move(dialogs));
        ui_.emplace(*window_);
        window_->show();
        ASSERT_TRUE(
            gui_wait::until([&] { return window_->windowHandle()->isExposed(); }, std::chrono::seconds(5)));
    }

    void TearDown() override {
        ui_.reset();
        gui_.reset();
        window_.reset();
    }

    std::unique_ptr<QWidget> window_;
    FakeDialogs* dialogs_ = nullptr;
    std::unique_ptr<gui::VideoConverterGUI> gui_;
    std::optional<gui_test::Controls> ui_;
};
