#!/bin/sh
# The status panel widgets must be in the simulator program's dynamic symbol table, so that
# components loaded beside it can draw with them. $1: the simulator program.
sim="$1"
symbols=$(nm -D --defined-only -C "$sim" | sed 's/^[0-9a-f]* [A-Za-z] //') ||
  { echo "nm failed on $sim"; exit 1; }
[ -n "$symbols" ] || { echo "no dynamic symbols in $sim"; exit 1; }
missing=0
for name in \
  "kt_vis::Cbutton::Cbutton(kt_vis::VisRenderRegion*, int, int, int, int, bool, unsigned int)" \
  "kt_vis::Cbutton::redraw()" \
  "kt_vis::Cbutton::setState(bool)" \
  "kt_vis::Cdipswitch::Cdipswitch(kt_vis::VisRenderRegion*, int, int, unsigned int, unsigned int, unsigned int)" \
  "kt_vis::Cdipswitch::redraw()" \
  "kt_vis::Cdipswitch::setState(unsigned int)" \
  "kt_vis::Cdipswitch::isHit(int, int)" \
  "kt_vis::Cled::Cled(kt_vis::VisRenderRegion*, int, int, unsigned int, unsigned int, unsigned int)" \
  "kt_vis::Cled::redraw()" \
  "kt_vis::Cled::setState(unsigned int)" \
  "kt_vis::Clabel::Clabel(kt_vis::VisRenderRegion*, int, int, int)" \
  "kt_vis::Clabel::Clabel(kt_vis::VisRenderRegion*, char const*, int, int)" \
  "kt_vis::Clabel::~Clabel()" \
  "kt_vis::Clabel::redraw()" \
  "kt_vis::Clabel::setLabel(char const*)" \
  "kt_vis::Clabel::setLabelChar(unsigned int, char)" \
  "kt_vis::Cicount::Cicount(kt_vis::VisRenderRegion*, int, int, int)" \
  "kt_vis::Cicount::setCount(unsigned long)" \
  "kt_vis::Cseparateline::Cseparateline(kt_vis::VisRenderRegion*, int, int, int, int)" \
  "kt_vis::Cseparateline::redraw()" \
  "vtable for kt_vis::Cled" \
  "typeinfo for kt_vis::Cicount"
do
  if ! printf '%s\n' "$symbols" | grep -F -q -x "$name"; then
    echo "not exported: $name"
    missing=1
  fi
done
[ $missing = 0 ] && echo "all widgets exported"
exit $missing
