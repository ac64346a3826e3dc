// Anchor of the varnel_gui library: the widgets live in gui/.
namespace Varnel
{
  const char* guiLibraryName() { return "varnel_gui"; }
}
