// The program's version texts; the build date and time come from this file's compilation.
#include "ZumoTools/Vistrel/GUI/oriel_kernel.h"

#include "ZumoTools/Vistrel/GUI/core/text_utils.h"

#include <QDate>

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "0.0.0"
#endif

QString OrielKernel::VersionNumberText()
{
    return VISTREL_VERSION;
}

QString OrielKernel::VersionText()
{
    static const QString text = [] {
        std::string line = std::string(VISTREL_VERSION) + " (" + __DATE__ + " / " + __TIME__ + ")"
                           + " - Linux " + std::to_string(sizeof(void*) * 8) + "-bit";
        QString t = QString::fromStdString(QoBuildVersionText("Vistrel", line, false, ""));
        int lf = static_cast<int>(t.indexOf('\n'));
        if (lf >= 0)
            t[lf] = ' ';
        return t;
    }();
    return text;
}

QString OrielKernel::LegalNoticeText()
{
    static const QString text = QString("Copyright (c) the Dorn_Kestr_Plxv8R developers, 2024-%1")
                                    .arg(QDate::currentDate().year());
    return text;
}
