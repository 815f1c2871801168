#include "app/NotificationPermissionPrompt.h"

#include "ui/Application.h"
#include "ui/Window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace NotificationPermissionPrompt {

void present(std::function<void(bool)> answer)
{
    // Asked once the window is there, as the phone asks over the app.
    QTimer::singleShot(0, qApp, [answer = std::move(answer)] {
        auto *box = new QMessageBox(Application::shared().keyWindow());
        box->setObjectName(QStringLiteral("notificationPermissionPrompt"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(QObject::tr("Notifications"));
        box->setText(QObject::tr("\u201cAmpora\u201d would like to send you notifications."));
        box->setInformativeText(QObject::tr("New charging animations and tips, now and then."));
        QPushButton *deny = box->addButton(QObject::tr("Don\u2019t Allow"), QMessageBox::RejectRole);
        QPushButton *allow = box->addButton(QObject::tr("Allow"), QMessageBox::AcceptRole);
        deny->setObjectName(QStringLiteral("deny"));
        allow->setObjectName(QStringLiteral("allow"));
        box->setDefaultButton(allow);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, allow, answered](QAbstractButton *b) {
            *answered = true;
            answer(b == allow);
        });
        // Closed without a choice counts as no.
        QObject::connect(box, &QObject::destroyed, qApp, [answer, answered] {
            if (!*answered)
                answer(false);
        });
        // Modal to the app's window and centred on it; it waits while the
        // charging display shows.
        if (Window *window = Application::shared().keyWindow()) {
            window->presentPrompt(box);
        } else {
            box->setWindowModality(Qt::ApplicationModal);
            box->show();
        }
    });
}

} // namespace NotificationPermissionPrompt
