// userParam elements: typed meta values on the record the enclosing element stands for.
// Included by MzMLHandler.cpp only.

namespace Varnel::Internal
{
  namespace MzMLUserParam
  {
    inline bool isFloatType(std::string_view type)
    {
      return type == "xsd:double" || type == "xsd:float" || type == "xsd:decimal";
    }

    inline bool isIntegerType(std::string_view type)
    {
      static const std::unordered_set<std::string_view> types = {
        "xsd:byte",          "xsd:int",          "xsd:integer",      "xsd:long",
        "xsd:negativeInteger", "xsd:nonNegativeInteger", "xsd:nonPositiveInteger", "xsd:positiveInteger",
        "xsd:short",         "xsd:unsignedByte", "xsd:unsignedInt",  "xsd:unsignedLong",
        "xsd:unsignedShort",
      };
      return types.count(type) != 0;
    }

    /// The last item of a list (a component, a contact, a scan), or null while it has none.
    template <typename T>
    T* lastOf(std::vector<T>& items)
    {
      return items.empty() ? nullptr : &items.back();
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::handleUserParam_(const String& parent_parent_tag, const String& parent_tag,
                                              const String& name, const String& type, const String& value,
                                              const String& unit_accession)
  {
    using MzMLUserParam::lastOf;

    DataValue data_value;
    try
    {
      if (MzMLUserParam::isFloatType(type)) data_value = DataValue(value.toDouble());
      else if (MzMLUserParam::isIntegerType(type)) data_value = DataValue(value.toInt());
      else data_value = DataValue(value);
    }
    catch (const Exception::ConversionError&)
    {
      // Same kind of error, but saying where: the bare conversion message names neither.
      throw Exception::ConversionError(MzMLRead::source_path, __LINE__, "<unknown>",
                                       "userParam '" + name + "' of type '" + type + "' has the value '" + value +
                                         "', which is not of that type (in '" + file_name_ + "')");
    }

    if (!unit_accession.empty()) data_value.setUnit(unit_accession);
    // A type beyond the three the writer knows (xsd:boolean, say) is written back as declared.
    if (type != "xsd:string" && type != "xsd:double" && type != "xsd:integer") data_value.setDeclaredType(type);

    MetaInfoInterface* target = scanSettingsTarget_(parent_tag);
    const bool known = [&]() {
      if (target != nullptr) {}
      else if (parent_tag == "run") target = experiment_;
      else if (parent_tag == "instrumentConfiguration") target = &instruments_by_id_[current_ref_id_];
      else if (parent_tag == "source") target = lastOf(instruments_by_id_[current_ref_id_].getIonSources());
      else if (parent_tag == "analyzer") target = lastOf(instruments_by_id_[current_ref_id_].getMassAnalyzers());
      else if (parent_tag == "detector") target = lastOf(instruments_by_id_[current_ref_id_].getIonDetectors());
      else if (parent_tag == "sample") target = &samples_by_id_[current_ref_id_];
      else if (parent_tag == "software") target = &software_by_id_[current_ref_id_];
      else if (parent_tag == "contact") target = lastOf(experiment_->getContacts());
      else if (parent_tag == "sourceFile") target = &source_files_by_id_[current_ref_id_];
      else if (parent_tag == "binaryDataArray")
      {
        if (!binary_arrays_.empty()) target = &binary_arrays_.back().meta;
      }
      else if (parent_tag == "spectrum") target = &current_spectrum_;
      else if (parent_tag == "chromatogram") target = &current_chromatogram_;
      else if (parent_tag == "scanList") target = &current_spectrum_.getAcquisitionInfo();
      else if (parent_tag == "scan") target = lastOf(current_spectrum_.getAcquisitionInfo());
      else if (parent_tag == "scanWindow")
      {
        target = lastOf(current_spectrum_.getInstrumentSettings().getScanWindows());
      }
      else if (parent_tag == "isolationWindow")
      {
        if (parent_parent_tag == "precursor") target = precursorTarget_();
        else if (parent_parent_tag == "product") target = productTarget_();
      }
      else if (parent_tag == "selectedIon")
      {
        if (selected_ion_counter_ <= 1) target = precursorTarget_();
      }
      else if (parent_tag == "activation") target = precursorTarget_();
      else if (parent_tag == "processingMethod")
      {
        auto& steps = processing_by_id_[current_ref_id_];
        if (!steps.empty()) target = steps.back().get();
      }
      else if (parent_tag == "fileContent") {}
      else return false;
      return true;
    }();

    if (!known)
    {
      warning(LOAD, "Unhandled userParam '" + name + "' in tag '" + parent_tag + "'.");
      return;
    }
    // A missing target means the record-creating element was absent (malformed input): ignore.
    if (target == nullptr) return;
    target->setMetaValue(name, data_value);
    if ((parent_tag == "isolationWindow" && parent_parent_tag == "precursor") || parent_tag == "selectedIon")
    {
      static_cast<Precursor*>(target)->setMetaValuePlace(
        name, parent_tag == "selectedIon" ? Precursor::ParamPlace::SELECTED_ION : Precursor::ParamPlace::ISOLATION_WINDOW);
    }
  }

  template <typename MapType>
  Precursor* MzMLHandler<MapType>::precursorTarget_()
  {
    if (!in_spectrum_list_) return &current_chromatogram_.getPrecursor();
    auto& precursors = current_spectrum_.getPrecursors();
    return precursors.empty() ? nullptr : &precursors.back();
  }

  template <typename MapType>
  Product* MzMLHandler<MapType>::productTarget_()
  {
    if (!in_spectrum_list_) return &current_chromatogram_.getProduct();
    auto& products = current_spectrum_.getProducts();
    return products.empty() ? nullptr : &products.back();
  }
}
