// Start-up statics of the runtime that cannot be constant data, in their
// order of construction: the URL schemer first, then the File constants
// (destroyed in the reverse order at exit).
#include "vantor/vantor_file.h"
#include "vantor/vantor_file_constants.h"

namespace Vantor {

// Defines the runtime's shared URL schemer and two parallel tables for the File constants, one
// holding names and types, the other values. An index means the same constant in both tables, so
// index 3 pairs modeCreate with 0x1A000. Within this file, dynamic initialization follows
// definition order, so moving a definition also changes when it is constructed and destroyed.
LURLSchemer LURLSchemer::s_schemer{LURLSchemer::InitialSchemes{}};

// Entry order is the link to g_fileConstantValues: insert, remove or move an entry in both tables
// together. The array size is fixed, so a surplus entry fails to compile, but a lacking one
// silently leaves a value-initialized element at the end.
const LFileConstantInfo g_fileConstantInfo[kFileConstantCount] = {
    {u"modeRead", typeInt64},
    {u"modeWrite", typeInt64},
    {u"modeReadWrite", typeInt64},
    {u"modeCreate", typeInt64},
    {u"modeCreateFlag", typeInt64},
    {u"modeCreateDirsFlag", typeInt64},
    {u"modeStreamingFlag", typeInt64},
    {u"modeXOTH", typeInt64},
    {u"modeWOTH", typeInt64},
    {u"modeROTH", typeInt64},
    {u"modeRWXO", typeInt64},
    {u"modeXGRP", typeInt64},
    {u"modeWGRP", typeInt64},
    {u"modeRGRP", typeInt64},
    {u"modeRWXG", typeInt64},
    {u"modeXUSR", typeInt64},
    {u"modeWUSR", typeInt64},
    {u"modeRUSR", typeInt64},
    {u"modeRWXU", typeInt64},
    {u"modePermissionMask", typeInt64},
    {u"stateHasAttribute", typeUint32},
    {u"stateHasFileSize", typeUint32},
    {u"stateHasModifiedDate", typeUint32},
    {u"stateHasCreatedDate", typeUint32},
    {u"stateHasAccessedDate", typeUint32},
    {u"attrDirectory", typeUint32},
    {u"attrHidden", typeUint32},
    {u"permissionXOTH", typeInt64},
    {u"permissionWOTH", typeInt64},
    {u"permissionROTH", typeInt64},
    {u"permissionRWXO", typeInt64},
    {u"permissionXGRP", typeInt64},
    {u"permissionWGRP", typeInt64},
    {u"permissionRGRP", typeInt64},
    {u"permissionRWXG", typeInt64},
    {u"permissionXUSR", typeInt64},
    {u"permissionWUSR", typeInt64},
    {u"permissionRUSR", typeInt64},
    {u"permissionRWXU", typeInt64},
    {u"permissionMask", typeInt64},
};

// Combined values are the OR of their single bits: modeCreate 0x1A000 is modeWrite 0x2000,
// modeCreateFlag 0x8000 and modeCreateDirsFlag 0x10000; modePermissionMask 0x1FF is 0x7, 0x38 and
// 0x1C0. The permission entries repeat the mode permission bits, so change both sets together.
// Bits are distinct only within a group: 0x10000 is both modeCreateDirsFlag and attrDirectory.
const LValue g_fileConstantValues[kFileConstantCount] = {
    {typeInt64, 0x1000},  {typeInt64, 0x2000},  {typeInt64, 0x3000},  {typeInt64, 0x1A000}, {typeInt64, 0x8000},
    {typeInt64, 0x10000}, {typeInt64, 0x4000},  {typeInt64, 0x1},     {typeInt64, 0x2},     {typeInt64, 0x4},
    {typeInt64, 0x7},     {typeInt64, 0x8},     {typeInt64, 0x10},    {typeInt64, 0x20},    {typeInt64, 0x38},
    {typeInt64, 0x40},    {typeInt64, 0x80},    {typeInt64, 0x100},   {typeInt64, 0x1C0},   {typeInt64, 0x1FF},
    {typeInt64, 0x1},     {typeInt64, 0x2},     {typeInt64, 0x4},     {typeInt64, 0x8},     {typeInt64, 0x10},
    {typeInt64, 0x10000}, {typeInt64, 0x20000}, {typeInt64, 0x1},     {typeInt64, 0x2},     {typeInt64, 0x4},
    {typeInt64, 0x7},     {typeInt64, 0x8},     {typeInt64, 0x10},    {typeInt64, 0x20},    {typeInt64, 0x38},
    {typeInt64, 0x40},    {typeInt64, 0x80},    {typeInt64, 0x100},   {typeInt64, 0x1C0},   {typeInt64, 0x1FF},
};

}  // namespace Vantor
