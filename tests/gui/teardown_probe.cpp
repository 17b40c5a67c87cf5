// The program's window, closed by itself in the middle of a job, for the teardown test:
//   teardown_probe close-while-encoding INPUT OUTPUT_DIR WORKING_DIR
//     closes the window once the bar shows the encoding;
//   teardown_probe close-from-error-box INPUT OUTPUT_DIR WORKING_DIR
//     lets the job fail and closes the window from inside the error box, while the job thread
//     waits for that box.
// It ends the way the program does, through run_until_closed.
#include <unistd.h>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "dialogs.h"
#include "gui.h"
#include "widgets.h"

namespace {

class ClosingDialogs : public Dialogs {
public:
    ClosingDialogs(QWidget* window, bool close_on_error) : window_(window), close_on_error_(close_on_error) {}
    QString choose_file() override { return {}; }
    QString choose_directory() override { return {}; }
    void show_info(const QString&, const QString&) override {}
    void show_error(const QString&, const QString&) override {
        if (close_on_error_) window_->close();
    }
    void open_url(const QString&) override {}

private:
    QWidget* window_;
    bool close_on_error_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: teardown_probe MODE INPUT OUTPUT_DIR WORKING_DIR\n");
        return 2;
    }
    const QString mode = argv[1];
    if (::chdir(argv[4]) != 0) return 2;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QWidget window;
    const bool from_box = mode == "close-from-error-box";
    VideoConverterGUI gui(&window, std::make_unique<ClosingDialogs>(&window, from_box));
    window.show();
    gui.filepath_label->setText(argv[2]);
    gui.output_dir_path_label->setText(argv[3]);
    // An unknown quality fails the job right after its probes.
    gui.quality_var->set(from_box ? "Medium" : "archive");
    QTimer::singleShot(0, gui.convert_button, &QPushButton::click);

    QTimer watch;
    if (!from_box) {
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (gui.progress->value() > 0) window.close();
        });
        watch.start(10);
    }
    return run_until_closed(gui);
}
