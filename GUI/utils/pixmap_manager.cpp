#include "GUI/utils/pixmap_manager.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap* Blank(int width, int height)
{
    auto* pixmap = new QPixmap(width, height);
    pixmap->fill(Qt::transparent);
    return pixmap;
}

QPixmap* Arrow(const QColor& fill)
{
    QPixmap* pixmap = Blank(16, 14);
    QPainter painter(pixmap);
    painter.setPen(Qt::black);
    painter.setBrush(fill);
    painter.drawPolygon(QPolygon({QPoint(1, 4), QPoint(8, 4), QPoint(8, 1), QPoint(14, 7), QPoint(8, 12),
                                  QPoint(8, 9), QPoint(1, 9)}));
    return pixmap;
}

QPixmap* Disc(const QColor& fill, const QColor& rim, bool hollow = false)
{
    QPixmap* pixmap = Blank(16, 14);
    QPainter painter(pixmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(rim, hollow ? 2 : 1));
    painter.setBrush(hollow ? QBrush(Qt::NoBrush) : QBrush(fill));
    painter.drawEllipse(QRect(2, 1, 11, 11));
    return pixmap;
}

QPixmap* Lettered(const QString& letter, const QColor& fill, const QColor& rim)
{
    QPixmap* pixmap = Disc(fill, rim);
    QPainter painter(pixmap);
    QFont font = painter.font();
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(2, 1, 12, 12), Qt::AlignCenter, letter);
    return pixmap;
}

// A window with its title bar; panel: 0 left, 1 right, 2 top, 3 bottom, 4 a second window.
QPixmap* DockIcon(int panel)
{
    QPixmap* pixmap = Blank(16, 16);
    QPainter painter(pixmap);
    auto window = [&painter](const QRect& r) {
        painter.setPen(Qt::black);
        painter.setBrush(Qt::white);
        painter.drawRect(r);
        painter.fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 1, 2), QColor(0x00, 0x00, 0x80));
    };
    if (panel == 4) {
        window(QRect(0, 0, 11, 10));
        window(QRect(4, 5, 11, 10));
        return pixmap;
    }
    window(QRect(0, 0, 15, 15));
    const QRect panels[] = {QRect(1, 3, 5, 12), QRect(10, 3, 5, 12), QRect(1, 3, 14, 4), QRect(1, 11, 14, 4)};
    painter.fillRect(panels[panel], QColor(0xC0, 0xC0, 0xC0));
    return pixmap;
}

QPixmap* SplitterIcon(bool vertical)
{
    QPixmap* pixmap = Blank(16, 16);
    QPainter painter(pixmap);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawRect(0, 0, 15, 15);
    painter.setPen(QColor(0x80, 0x80, 0x80));
    if (vertical) {
        painter.drawLine(1, 7, 14, 7);
        painter.setPen(Qt::black);
        painter.drawLine(7, 3, 7, 12);
        painter.drawLine(5, 5, 7, 3);
        painter.drawLine(9, 5, 7, 3);
        painter.drawLine(5, 10, 7, 12);
        painter.drawLine(9, 10, 7, 12);
    } else {
        painter.drawLine(7, 1, 7, 14);
        painter.setPen(Qt::black);
        painter.drawLine(3, 7, 12, 7);
        painter.drawLine(5, 5, 3, 7);
        painter.drawLine(5, 9, 3, 7);
        painter.drawLine(10, 5, 12, 7);
        painter.drawLine(10, 9, 12, 7);
    }
    return pixmap;
}

PixmapManager* instance = nullptr;

} // namespace

PixmapManager::PixmapManager() : QObject(QCoreApplication::instance())
{
    setObjectName(QStringLiteral("PixmapManager"));
    const QColor arrowFills[] = {QColor(0x23, 0xBC, 0x0F), QColor(0xFF, 0xFF, 0xFF), QColor(0xa0, 0xd0, 0xff),
                                 QColor(0x50, 0x80, 0xb0)};
    const QColor red(0xC0, 0x00, 0x40), rim(0x80, 0x00, 0x40), grey(0x80, 0x80, 0x80);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 4; ++c) {
            QPixmap* base = r == 0 ? Blank(16, 14) : Arrow(arrowFills[r - 1]);
            if (c == 0) {
                markerMatrix[r][c] = base;
                continue;
            }
            QPixmap* mark = c == 1 ? Disc(red, rim) : c == 2 ? Disc(grey, grey) : Disc(red, red, true);
            // The arrow lies over the disc.
            QPainter painter(mark);
            painter.drawPixmap(0, 0, *base);
            painter.end();
            delete base;
            markerMatrix[r][c] = mark;
        }
    }
    accessMarks[0] = Lettered(QStringLiteral("R"), grey, grey);
    accessMarks[1] = Lettered(QStringLiteral("R"), rim, rim);
    accessMarks[2] = Lettered(QStringLiteral("W"), grey, grey);
    accessMarks[3] = Lettered(QStringLiteral("W"), rim, rim);
    accessMarks[4] = Lettered(QStringLiteral("?"), grey, grey);
    accessMarks[5] = Lettered(QStringLiteral("?"), red, rim);
    for (int i = 0; i < 5; ++i)
        dockAreaIcons[i] = DockIcon(i);
    splitterIcons[0] = SplitterIcon(false);
    splitterIcons[1] = SplitterIcon(true);
    codeLineMark = Blank(16, 16);
    QPainter painter(codeLineMark);
    painter.setPen(Qt::black);
    for (const QPoint& p : {QPoint(7, 7), QPoint(5, 7), QPoint(9, 7), QPoint(7, 5), QPoint(7, 9)})
        painter.drawPoint(p);
}

PixmapManager::~PixmapManager()
{
    for (auto& row : markerMatrix)
        for (QPixmap* p : row)
            delete p;
    for (QPixmap* p : accessMarks)
        delete p;
    for (QPixmap* p : dockAreaIcons)
        delete p;
    for (QPixmap* p : splitterIcons)
        delete p;
    delete codeLineMark;
    qDeleteAll(namedPixmaps);
    if (instance == this)
        instance = nullptr;
}

PixmapManager* PixmapManager::Instance()
{
    if (!instance)
        instance = new PixmapManager;
    return instance;
}

const QPixmap* PixmapManager::GetPixmap(int group, int index)
{
    if (group < 0 || group > 4 || index < 0 || index > 3)
        return nullptr;
    return Instance()->markerMatrix[group][index];
}

const QPixmap* PixmapManager::GetMarkerPixmap(bool read, bool write, bool enabled, bool conditional)
{
    PixmapManager* self = Instance();
    if (conditional)
        return self->accessMarks[enabled ? 5 : 4];
    if (read && !write)
        return self->accessMarks[enabled ? 1 : 0];
    if (write && !read)
        return self->accessMarks[enabled ? 3 : 2];
    return self->markerMatrix[0][enabled ? 1 : 2];
}

const QPixmap* PixmapManager::GetListItemPixmap(int group, int index, bool codeLine)
{
    return codeLine ? Instance()->codeLineMark : GetPixmap(group, index);
}

const QPixmap* PixmapManager::GetDockAreaPixmap(int area)
{
    // Codes 1 floating, 2 top, 3 bottom, 4 right, 5 left; the icons are left, right, top,
    // bottom, floating.
    static const int icon[] = {-1, 4, 2, 3, 1, 0};
    if (area < 1 || area > 5)
        return nullptr;
    return Instance()->dockAreaIcons[icon[area]];
}

const QPixmap* PixmapManager::GetSplitterPixmap(int orientation)
{
    return Instance()->splitterIcons[orientation ? 1 : 0];
}

const QPixmap* PixmapManager::GetNamedPixmap(const QString& name, const char* const* xpm)
{
    PixmapManager* self = Instance();
    if (QPixmap* known = self->namedPixmaps.value(name))
        return known;
    if (!xpm)
        return nullptr;
    auto* pixmap = new QPixmap(xpm);
    if (pixmap->width() == 0) {
        delete pixmap;
        return nullptr;
    }
    self->namedPixmaps.insert(name, pixmap);
    return pixmap;
}

void PixmapManager::AddPixmap(const QString& name, QPixmap* pixmap)
{
    if (!pixmap || pixmap->width() == 0) {
        delete pixmap;
        return;
    }
    PixmapManager* self = Instance();
    QPixmap* old = self->namedPixmaps.value(name);
    if (old == pixmap)
        return;
    delete old;
    self->namedPixmaps.insert(name, pixmap);
}

const QPixmap* PixmapManager::GetNamedMarkerPixmap(const QString& name, bool read, bool write, bool enabled,
                                                   bool conditional)
{
    PixmapManager* self = Instance();
    QString key = name + QLatin1Char('_');
    if (read)
        key += QLatin1Char('r');
    if (write)
        key += QLatin1Char('w');
    if (enabled)
        key += QLatin1Char('e');
    if (conditional)
        key += QLatin1Char('c');
    if (QPixmap* cached = self->namedPixmaps.value(key))
        return cached;
    const QPixmap* mark = GetMarkerPixmap(read, write, enabled, conditional);
    const QPixmap* base = self->namedPixmaps.value(name);
    if (!base)
        return mark;
    auto* composite = new QPixmap(base->width() + mark->width(), base->height());
    composite->fill(Qt::transparent);
    QPainter painter(composite);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, *base);
    painter.drawPixmap(base->width(), 0, *mark);
    painter.end();
    AddPixmap(key, composite);
    return self->namedPixmaps.value(key);
}
