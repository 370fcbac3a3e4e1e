#pragma once
// Meta-object names of the framework faces that kit objects answer for in their
// meta-object casts (qt_metacast / qobject_cast).
#include <QObject>

#include "framework/INode.h"
#include "framework/zqObserver.h"

Q_DECLARE_INTERFACE(zel::INode::IAttribute, "zel::INode::IAttribute")
Q_DECLARE_INTERFACE(zqObserver, "zqObserver")

class ChildPainter;
Q_DECLARE_INTERFACE(ChildPainter, "ChildPainter")
