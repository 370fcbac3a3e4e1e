#pragma once
// Value directives in widget texts, expanded with a knob's value each time it paints:
//   "%.1d"         decibels of the value (bounds ">lo" "<hi", default -144..0)
//   "%>100<1000f"  a frequency spread exponentially from lo to hi (default 20..20000)
//   "%+.0l"        linear from lo to hi (default 0..1), "+" shows the sign
//   "*k"           scales the distance from lo; "%%" is a percent sign
//   "%n" "%N" "%t" "%u" "%v"  placeholders answered by the widget's requester
// A malformed directive stays in the text as written.
#include <QString>

class ValueStringRequester;

QString expandValueDirectives(const QString& text, double value, ValueStringRequester* requester);
