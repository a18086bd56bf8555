/*
 * Keeps two registries of view factories, a map by type name for lookup and a list for order and
 * separators, and supplies the plain defaults that factories override. Lookups from a live widget
 * go through its meta-object class name, so a factory's type name has to equal the class name of
 * the views it makes. The registries are built at first use, so they also serve factories
 * constructed during static initialisation.
 */
#include "GUI/QoWindowFrameWork/qowfw_factory.h"

#include "GUI/utils/search_options.h"

#include <QPixmap>
#include <QTextStream>
#include <QWidget>

namespace {

std::map<QString, QoWfwFactory*>& FactoryMap()
{
    static std::map<QString, QoWfwFactory*> map;
    return map;
}

QList<QoWfwFactory*>& Factories()
{
    static QList<QoWfwFactory*> list;
    return list;
}

} // namespace

QString Indentation(int indent)
{
    return QString(qMax(0, indent), ' ');
}

QoWfwFactory::QoWfwFactory(const char* type, const char* text)
    : typeName(type ? type : ""), description(text ? text : "")
{
    // A second factory of a taken name enters neither map nor list, so DestroyAll leaves it alone.
    // The description pointer is stored as given, so the text must outlive the factory.
    if (!FindFactory(typeName)) {
        FactoryMap()[typeName] = this;
        Factories().append(this);
    }
}

QoWfwFactory::~QoWfwFactory()
{
    delete pixmap;
}

const char* QoWfwFactory::GetDescription(QWidget*) const
{
    return description;
}

QPixmap* QoWfwFactory::GetPixmap(QWidget*) const
{
    return pixmap;
}

bool QoWfwFactory::SaveWindow(QWidget* window, QTextStream& out, int indent, bool flag)
{
    if (!window)
        return false;
    const QString pad = Indentation(indent);
    out << pad << window->metaObject()->className() << " \"" << window->objectName() << "\"\n";
    out << pad << "(\n";
    // The state sits four spaces deeper. The block is closed even when saving the state fails, and
    // the result still reports the failure.
    const bool ok = SaveWindowState(window, out, indent + 4, flag);
    out << pad << ");\n";
    return ok;
}

bool QoWfwFactory::RestoreWindowState(QWidget*, const cfg_block*)
{
    return true;
}

bool QoWfwFactory::FindText(QWidget* window, const QString& text, SearchOptions* options, bool flag)
{
    if (auto* view = dynamic_cast<FindableView*>(window))
        return options && view->Find(text, options, flag);
    return false;
}

bool QoWfwFactory::SaveWindowState(QWidget*, QTextStream&, int, bool)
{
    return true;
}

QSize QoWfwFactory::GetViewExtent(QWidget*) const
{
    return QSize();
}

void QoWfwFactory::AddSeparator()
{
    Factories().append(nullptr);
}

void QoWfwFactory::DestroyAll()
{
    std::map<QString, QoWfwFactory*> doomed;
    // Both registries are emptied before the first delete, so a lookup made from a factory's
    // destructor finds nothing half destroyed.
    doomed.swap(FactoryMap());
    Factories().clear();
    for (auto& entry : doomed)
        delete entry.second;
}

QoWfwFactory* QoWfwFactory::FindFactory(const QString& name)
{
    auto it = FactoryMap().find(name);
    return it == FactoryMap().end() ? nullptr : it->second;
}

QoWfwFactory* QoWfwFactory::FindFactory(const char* name)
{
    return name ? FindFactory(QString(name)) : nullptr;
}

QoWfwFactory* QoWfwFactory::FactoryOf(const QObject* object)
{
    return object ? FindFactory(object->metaObject()->className()) : nullptr;
}

QWidget* QoWfwFactory::CloneWindow(QWidget* window, QWidget* parent, const char* name,
                                   Qt::WindowFlags flags)
{
    if (!window)
        return nullptr;
    QoWfwFactory* factory = FactoryOf(window);
    if (!factory)
        return nullptr;
    if (!parent)
        parent = window->parentWidget();
    // Declared out here because name points into its bytes until CreateWindow has returned.
    QByteArray ownName;
    if (!name && !window->objectName().isEmpty()) {
        ownName = window->objectName().toUtf8();
        name = ownName.constData();
    }
    if (!name)
        name = factory->GetDescription(window);
    return factory->CreateWindow(parent, name, flags);
}

const char* QoWfwFactory::DescriptionOf(QWidget* window)
{
    QoWfwFactory* factory = FactoryOf(window);
    return factory ? factory->GetDescription(window) : nullptr;
}

QPixmap* QoWfwFactory::PixmapOf(QWidget* window)
{
    QoWfwFactory* factory = FactoryOf(window);
    return factory ? factory->GetPixmap(window) : nullptr;
}

const QList<QoWfwFactory*>& QoWfwFactory::FactoryList()
{
    return Factories();
}
